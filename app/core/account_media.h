#pragma once
// Points the process's media services at the account that opens: its HTTP TLS (account_network.h),
// the download cache and the decrypted-media cache in the profile's cache folder ("media_playback"
// and "e2e_plaintext", which the wipe removes with the rest), and the encrypted-media resolver's
// downloads through the download cache. Called by the account graph when an account opens.

#include <QString>

namespace varnel {

struct ServiceSettings;

void attachAccountMedia(const QString &dataDirectory, const ServiceSettings &settings);

} // namespace varnel
