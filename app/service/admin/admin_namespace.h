#pragma once
// The namespaces of the administration commands that the library does not know. The service's own
// namespace is a build setting (VARNEL_ADMIN_NAMESPACE, see app/service/CMakeLists.txt) because it
// names the deployment's domain; the server must be configured with the same value. XEP-0133
// service administration, ad-hoc commands and data forms are the library's (sorvo::ns).

#include <QString>

#ifndef VARNEL_ADMIN_NAMESPACE
#define VARNEL_ADMIN_NAMESPACE "https://varnel.app/protocol/admin"
#endif

namespace varnel::wire::admin {

// The service's own commands ("#ping", "#list-users", ...).
inline const QString kService = QStringLiteral(VARNEL_ADMIN_NAMESPACE);
// The server software's module management and configuration commands.
inline const QString kServerModules = QStringLiteral("http://prosody.im/protocol/modules");
inline const QString kServerConfig = QStringLiteral("http://prosody.im/protocol/config");

} // namespace varnel::wire::admin
