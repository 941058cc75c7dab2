#pragma once
// Points the process's media services at the account that opens: its HTTP TLS (account_network.h),
// the decrypted-media cache in the profile's cache folder ("e2e_plaintext", which the wipe removes
// with the rest), and the encrypted-media resolver's downloads through the URL file cache
// (url_file_cache.h). Called by the account graph when an account opens.

#include <QString>

namespace varnel {

struct ServiceSettings;

void attachAccountMedia(const QString &dataDirectory, const ServiceSettings &settings);

} // namespace varnel
