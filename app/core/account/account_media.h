#pragma once
// Points the process's media services at the account that opens: its HTTP TLS (account_network.h),
// the decrypted-media cache in the profile's cache folder ("e2e_plaintext", which the wipe removes
// with the rest), the encrypted-media resolver's downloads through the URL file cache
// (url_file_cache.h), and that cache's own hosts: the account's domain and upload service, from
// which a message's pictures are fetched wherever they stand. Called by the account graph when an
// account opens.

#include <QString>

namespace varnel {

struct ServiceSettings;

void attachAccountMedia(const QString &dataDirectory, const ServiceSettings &settings);

} // namespace varnel
