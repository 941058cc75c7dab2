#include "varnel/core/account/account_media.h"

#include "varnel/core/account/account_network.h"
#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/core/start/data_dir.h"
#include "varnel/service/service_settings.h"

namespace varnel {

void attachAccountMedia(const QString &dataDirectory, const ServiceSettings &settings)
{
    setAccountTlsConfiguration(settings);
    // A message's pictures are fetched wherever these stand; any other host only at a public address.
    UrlFileCache::instance().setOwnHosts({settings.domain, settings.uploadJid()});
    if (dataDirectory.isEmpty())
        return;
    // Caches, not data: in the profile's cache folder, where the wipe of this profile finds them.
    if (const QString plain = profileCacheFolder(QStringLiteral("e2e_plaintext")); !plain.isEmpty())
        E2eMediaResolver::setPlaintextDirectory(plain);
    E2eMediaResolver::Sources sources;
    sources.ensureLocal = [](QString url) { return UrlFileCache::instance().ensureLocal(std::move(url)); };
    E2eMediaResolver::setSources(std::move(sources));
}

} // namespace varnel
