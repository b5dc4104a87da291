// A repository in memory with the client's trust classes, on a temporary
// system and machine root (the client key secret, the configuration file and
// the AD tool live below it), for the management point trust tests.
#pragma once

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/FileSystem.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "cimom/CIMOMEngine.h"
#include "client-common/HexText.h"
#include "client-common/KovoConfig.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "wbem/MOF.h"

namespace clienttest
{
class TrustRepository : public ::testing::Test
{
protected:
    static constexpr const char* LOCATION = "kovo/ccm/LocationServices";
    static constexpr const char* GLENTTOOL = "/opt/glent/bin/glenttool";

    // Open to others: "info domain" runs as the unprivileged user.
    testsupport::TempDir root{"trust", 0755};
    testsupport::ScopedEnv systemRoot{"WEXCM_ROOT", root.path().c_str()};
    testsupport::ScopedEnv hostRoot{"WEXCM_HOST_ROOT", root.path().c_str()};
    base::IntrusiveReference<wbem::CIMOMEngine> engine{new wbem::CIMOMEngine()};
    wbem::CIMOMHandleIFCRef handle{engine.getPtr()};
    base::IntrusiveReference<base::TestLogAppender> log{new base::TestLogAppender};
    std::unique_ptr<base::LogAppenderScope> logScope;

    void SetUp() override
    {
        for (const char* ns : {"kovo", "kovo/policy", "kovo/SoftwareMeteringAgent", "kovo/provider",
                               "kovo/ccm", LOCATION})
        {
            engine->createNameSpace(ns);
            install("schema/cim/qualifiers.mof", ns);
        }
        install("schema/cim/indications.mof", "kovo/provider");
        install("schema/cim/subscriptions.mof", "kovo/provider");
        install("schema/client-common.mof", "kovo");
        logScope = std::make_unique<base::LogAppenderScope>(log);
    }
    void TearDown() override
    {
        logScope.reset();
        engine->shutdown();
        OrvaneKovo::setConfigFilePath("");
    }

    void install(const char* file, const char* ns)
    {
        wbem::MOF::storeMOF(
            base::FileSystem::getFileContents(
                base::String(testsupport::testPath("WEXCM_SOURCE_DIR") + "/") + file),
            handle, ns, file);
    }

    // config: the client's configuration file, read again.
    void config(const std::string& lines)
    {
        root.write("etc/opt/brindle/wexcm/wexcm.conf", lines);
        OrvaneKovo::loadConfigFile();
    }

    // glenttool: the AD tool as a script; each run appends its arguments,
    // one per line and a "--" line after them, to the file "glent.args".
    // "info domain" answers EXAMPLE.COM unless joined is false; searches
    // print the file "glent/<word>.out" for the first of the words
    // mSSMSSite, mSSMSManagementPoint, SMS-Site- found in the filter.
    void glenttool(bool joined = true)
    {
        const std::string dir = root.path();
        root.write("glent.args", "", 0666);
        root.write(std::string(GLENTTOOL).substr(1),
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" -- >> '" + dir +
                       "/glent.args'\n"
                       "case \"$1 $2\" in 'info domain') " +
                       (joined ? "echo EXAMPLE.COM; exit 0" : "exit 1") +
                       ";; esac\n"
                       "case \"$4\" in\n"
                       "  *mSSMSSite*) f=mSSMSSite;;\n"
                       "  *mSSMSManagementPoint*) f=mSSMSManagementPoint;;\n"
                       "  *SMS-Site-*) f=SMS-Site-;;\n"
                       "  *) exit 2;;\n"
                       "esac\n"
                       "[ -f '" +
                       dir + "/glent/'$f.out ] || exit 1\ncat '" + dir + "/glent/'$f.out\n",
                   0755);
    }
    void glentOutput(const std::string& word, const std::string& text)
    {
        root.write("glent/" + word + ".out", text);
    }
    std::string glentArguments() const
    {
        try
        {
            return base::FileSystem::getFileContents(root.file("glent.args")).toStdString();
        }
        catch (const base::Exception&)
        {
            return "";
        }
    }

    wbem::CIMInstanceArray stored(const char* className)
    {
        return handle->enumInstancesA(LOCATION, className);
    }
};

// The DER of a PEM certificate file as upper-case hex text.
inline std::string pemFileToHex(const std::string& path)
{
    const base::String pem = base::FileSystem::getFileContents(path);
    BIO* bio = BIO_new_mem_buf(pem.c_str(), static_cast<int>(pem.length()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) return "";
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    X509_free(cert);
    std::vector<char> bytes(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return OrvaneKovo::hexifyData(bytes).toStdString();
}
}  // namespace clienttest
