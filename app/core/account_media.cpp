#include "varnel/core/account_media.h"

#include "varnel/core/account_network.h"
#include "varnel/core/data_dir.h"
#include "varnel/core/e2e_media_resolver.h"
#include "varnel/core/remote_media_cache.h"
#include "varnel/core/varnel_image_cache.h"
#include "varnel/service/service_settings.h"

namespace varnel {

void attachAccountMedia(const QString &dataDirectory, const ServiceSettings &settings)
{
    setAccountTlsConfiguration(settings);
    if (dataDirectory.isEmpty())
        return;
    // Caches, not data: in the profile's cache folder, where the wipe of this profile finds them.
    // A folder that cannot be made private leaves the cache where it was, never somewhere shared.
    if (const QString downloads = profileCacheFolder(RemoteMediaCache::kDirectoryName); !downloads.isEmpty())
        RemoteMediaCache::instance().setDirectory(downloads);
    if (const QString plain = profileCacheFolder(QStringLiteral("e2e_plaintext")); !plain.isEmpty())
        E2eMediaResolver::setPlaintextDirectory(plain);
    E2eMediaResolver::Sources sources;
    sources.ensureLocal = [](QString url) { return RemoteMediaCache::instance().ensureLocal(std::move(url)); };
    // A picture this device uploaded or already showed is read from the image cache.
    sources.cachedImageFile = [](const QString &url) { return VarnelImageCache::instance().cachedFile(url); };
    E2eMediaResolver::setSources(std::move(sources));
}

} // namespace varnel
