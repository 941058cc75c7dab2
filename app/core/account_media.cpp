#include "varnel/core/account_media.h"

#include "varnel/core/account_network.h"
#include "varnel/core/e2e_media_resolver.h"
#include "varnel/core/remote_media_cache.h"
#include "varnel/core/varnel_image_cache.h"
#include "varnel/service/service_settings.h"

#include <QDir>

namespace varnel {

void attachAccountMedia(const QString &dataDirectory, const ServiceSettings &settings)
{
    setAccountTlsConfiguration(settings);
    if (dataDirectory.isEmpty())
        return;
    const QDir base(dataDirectory);
    RemoteMediaCache::instance().setDirectory(base.filePath(RemoteMediaCache::kDirectoryName));
    E2eMediaResolver::setPlaintextDirectory(base.filePath(QStringLiteral("e2e_plaintext")));
    E2eMediaResolver::Sources sources;
    sources.ensureLocal = [](QString url) { return RemoteMediaCache::instance().ensureLocal(std::move(url)); };
    // A picture this device uploaded or already showed is read from the image cache.
    sources.cachedImageFile = [](const QString &url) { return VarnelImageCache::instance().cachedFile(url); };
    E2eMediaResolver::setSources(std::move(sources));
}

} // namespace varnel
