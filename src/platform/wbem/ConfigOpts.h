// ConfigOpts.h - names of configuration items read through ConfigFile.
//
// The LOG_1_..._opt names take the component with Format:
//   base::Format(wbem::ConfigOpts::LOG_1_LEVEL_opt, "wexcmd").toString()  // "log.wexcmd.level"
// The HTTP server and listener names are used as they are; their values are
// texts ("-1", "true", a path, ...).
// Thread-safety: constants.
#pragma once

namespace wbem::ConfigOpts
{

inline constexpr const char LOG_1_TYPE_opt[] = "log.%1.type";
inline constexpr const char LOG_1_COMPONENTS_opt[] = "log.%1.components";
inline constexpr const char LOG_1_CATEGORIES_opt[] = "log.%1.categories";
inline constexpr const char LOG_1_LEVEL_opt[] = "log.%1.level";
inline constexpr const char LOG_1_FORMAT_opt[] = "log.%1.format";
inline constexpr const char LOG_1_LOCATION_opt[] = "log.%1.location";

inline constexpr const char HTTP_SERVER_HTTP_PORT_opt[] = "http_server.http_port";
inline constexpr const char HTTP_SERVER_HTTPS_PORT_opt[] = "http_server.https_port";
inline constexpr const char HTTP_SERVER_MAX_CONNECTIONS_opt[] = "http_server.max_connections";
inline constexpr const char HTTP_SERVER_ENABLE_DEFLATE_opt[] = "http_server.enable_deflate";
inline constexpr const char HTTP_SERVER_USE_UDS_opt[] = "http_server.use_UDS";
inline constexpr const char HTTP_SERVER_UDS_FILENAME_opt[] = "http_server.uds_filename";
inline constexpr const char ALLOW_ANONYMOUS_opt[] = "http_server.allow_anonymous";
inline constexpr const char HTTP_SERVER_ALLOW_LOCAL_AUTHENTICATION_opt[] =
    "http_server.allow_local_authentication";
inline constexpr const char HTTP_SERVER_USE_DIGEST_opt[] = "http_server.use_digest";

}  // namespace wbem::ConfigOpts
