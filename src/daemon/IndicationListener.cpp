/*
 * Serves CIM-XML indications on a unix socket and passes them to the callback given at
 * construction. The constructor fills a local option map, makes the socket's parent folders and
 * then builds the listener, which serves from that point. socketPath supplies the placed path for
 * the option map and the folder step alike. shutdown ends the service, and the destructor runs it
 * too.
 */
#include "daemon/IndicationListener.h"

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "wbem/ConfigFile.h"
#include "wbem/ConfigOpts.h"

namespace OrvaneKovo
{
namespace
{
// makeParentFolders: the missing folders above path (mode 0755); a folder
// that cannot be made shows when the socket cannot be bound.
void makeParentFolders(const base::String& path)
{
    // Starting at 1 skips the leading slash, and the part after the last slash is left for the
    // socket itself: /a/b/sock gives /a, then /a/b, parents first.
    for (std::size_t slash = path.indexOf('/', 1); slash != base::String::npos;
         slash = path.indexOf('/', slash + 1))
    {
        const base::String folder = path.substring(0, slash);
        if (!base::FileSystem::exists(folder)) (void)base::FileSystem::makeDirectory(folder, 0755);
    }
}
}  // namespace

base::String IndicationListener::socketPath()
{
    return base::fixedPath(base::String("/var/opt/brindle/wexcm") + "/wexcmd/listenersocket");
}

IndicationListener::IndicationListener(const wbem::CIMListenerCallbackRef& callback)
{
    const base::Logger logger("wexcmd");
    namespace O = wbem::ConfigOpts;
    using wbem::ConfigFile::setConfigItem;
    wbem::ConfigFile::ConfigMap items;
    setConfigItem(items, O::HTTP_SERVER_HTTP_PORT_opt, base::String(base::Int32(-1)));
    setConfigItem(items, O::HTTP_SERVER_HTTPS_PORT_opt, base::String(base::Int32(-1)));
    setConfigItem(items, O::HTTP_SERVER_MAX_CONNECTIONS_opt, base::String(base::Int32(10)));
    setConfigItem(items, O::HTTP_SERVER_ENABLE_DEFLATE_opt, "false");
    setConfigItem(items, O::HTTP_SERVER_USE_UDS_opt, "true");
    const base::String path = socketPath();
    BASE_LOG_DEBUG(logger,
                   base::Format("Setting up http server to listen on domain socket: %1", path));
    setConfigItem(items, O::HTTP_SERVER_UDS_FILENAME_opt, path);
    setConfigItem(items, O::ALLOW_ANONYMOUS_opt, "true");
    setConfigItem(items, O::HTTP_SERVER_ALLOW_LOCAL_AUTHENTICATION_opt, "false");
    setConfigItem(items, O::HTTP_SERVER_USE_DIGEST_opt, "false");
    // Must precede the listener's construction, because a socket cannot be bound in a folder that
    // does not exist.
    makeParentFolders(path);
    m_listener = wbem::CIMXMLListenerRef(new wbem::CIMXMLListener(items, callback));
}

IndicationListener::~IndicationListener() { shutdown(); }

void IndicationListener::shutdown()
{
    // Null after the first call, so the destructor does nothing after an explicit shutdown.
    if (m_listener)
    {
        m_listener->shutdownHttpServer();
        m_listener.reset();
    }
}

}  // namespace OrvaneKovo
