// mofcomp - installs MOF files into an object manager repository file.
//
//   mofcomp [-r REPOSITORY] [-n NAMESPACE] [-I DIR]... FILE...
//
// Each file is compiled in order into the repository (created when
// missing), starting in NAMESPACE (default root/cimv2) until a
// "#pragma namespace" changes it; every namespace a pragma names is created.
// Qualifier types, classes and instances that exist are modified. The whole
// run is one transaction: when a file fails, nothing of the run is stored.
// "#pragma include" files are looked up next to the including file, then in
// each -I folder.
//
// Writes the repository file directly: run it while cimomd is stopped.
// Exit status: 0 success, 1 a file failed (message on standard error),
// 2 bad usage.
#include <cctype>
#include <iostream>
#include <string_view>

#include "base/AsciiText.h"
#include "base/CmdLineParser.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "cimom/CIMOMEngine.h"
#include "wbem/MOF.h"

using namespace wbem;

namespace
{

const char* const kDefaultRepository = "/var/opt/brindle/wexcm/cimomd/repository.db";

enum
{
    OPT_HELP = 1,
    OPT_REPOSITORY,
    OPT_NAMESPACE,
    OPT_INCLUDE
};

const base::CmdLineParser::Option kOptions[] = {
    {OPT_HELP, 'h', "help", base::CmdLineParser::E_NO_ARG, nullptr, "Show this help"},
    {OPT_REPOSITORY, 'r', "repository", base::CmdLineParser::E_REQUIRED_ARG, nullptr,
     "Repository file (default: the object manager's, under $WEXCM_ROOT)"},
    {OPT_NAMESPACE, 'n', "namespace", base::CmdLineParser::E_REQUIRED_ARG, nullptr,
     "Namespace before any #pragma namespace (default root/cimv2)"},
    {OPT_INCLUDE, 'I', "include", base::CmdLineParser::E_REQUIRED_ARG, nullptr,
     "Folder searched for #pragma include files"},
    {0, 0, nullptr, base::CmdLineParser::E_NO_ARG, nullptr, nullptr}};

String folderOf(const String& path)
{
    size_t slash = path.lastIndexOf('/');
    return slash == String::npos ? String(".") : path.substring(0, slash);
}

// Every namespace a "#pragma namespace" of the text names (the keywords in
// any case, blanks around the parenthesis).
StringArray pragmaNamespaces(const String& text)
{
    const std::string& s = text.toStdString();
    auto blanks = [&](std::size_t i)
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        {
            ++i;
        }
        return i;
    };
    auto word = [&](std::size_t i, std::string_view w)
    {
        return s.size() - i >= w.size() &&
               base::equalsIgnoreCase(std::string_view(s).substr(i, w.size()), w);
    };
    StringArray out;
    for (std::size_t at = s.find('#'); at != std::string::npos; at = s.find('#', at + 1))
    {
        if (!word(at + 1, "pragma"))
        {
            continue;
        }
        std::size_t i = blanks(at + 7);
        if (i == at + 7 || !word(i, "namespace"))
        {
            continue;
        }
        i = blanks(i + 9);
        if (i >= s.size() || s[i] != '(')
        {
            continue;
        }
        i = blanks(i + 1);
        if (i >= s.size() || s[i] != '"')
        {
            continue;
        }
        const std::size_t end = s.find('"', i + 1);
        if (end == std::string::npos)
        {
            break;
        }
        out.push_back(String(s.substr(i + 1, end - i - 1)));
    }
    return out;
}

void ensureNameSpace(CIMOMEngine& engine, const String& ns)
{
    try
    {
        engine.createNameSpace(ns);
    }
    catch (const CIMException& e)
    {
        if (e.getErrNo() != CIMException::ALREADY_EXISTS)
        {
            throw;
        }
    }
}

int install(CIMOMEngine& engine, const CIMOMHandleIFCRef& handle, const String& file,
            const String& ns, const StringArray& includeDirs)
{
    String text = base::FileSystem::getFileContents(file);
    ensureNameSpace(engine, ns);
    for (const auto& n : pragmaNamespaces(text))
    {
        ensureNameSpace(engine, n);
    }
    const String base = folderOf(file);
    MOF::IncludeLoader loader = [&](const String& name)
    {
        StringArray candidates;
        candidates.push_back(name.startsWith('/') ? name : base + "/" + name);
        for (const auto& d : includeDirs)
        {
            candidates.push_back(d + "/" + name);
        }
        for (const auto& c : candidates)
        {
            if (base::FileSystem::exists(c))
            {
                return base::FileSystem::getFileContents(c);
            }
        }
        throw std::runtime_error(std::string("include file not found: ") + name.c_str());
    };
    MOF::StoreSummary s = MOF::storeMOF(text, handle, ns, file, loader);
    std::cout << file << ": " << s.qualifierTypes << " qualifier types, " << s.classes
              << " classes, " << s.instances << " instances\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    StringArray files;
    String repository;
    String ns = "root/cimv2";
    StringArray includeDirs;
    try
    {
        base::CmdLineParser p(argc, argv, kOptions, base::CmdLineParser::E_NON_OPTION_ARGS_ALLOWED);
        if (p.isSet(OPT_HELP))
        {
            std::cout << "usage: mofcomp [options] FILE...\n"
                      << base::CmdLineParser::getUsage(kOptions);
            return 0;
        }
        repository = p.isSet(OPT_REPOSITORY) ? p.getOptionValue(OPT_REPOSITORY)
                                             : base::fixedPath(kDefaultRepository);
        if (p.isSet(OPT_NAMESPACE))
        {
            ns = p.getOptionValue(OPT_NAMESPACE);
        }
        includeDirs = p.getOptionValueList(OPT_INCLUDE);
        files = p.getNonOptionArgs();
    }
    catch (const std::exception& e)
    {
        std::cerr << "mofcomp: bad option " << e.what() << "\n"
                  << base::CmdLineParser::getUsage(kOptions);
        return 2;
    }
    if (files.empty())
    {
        std::cerr << "mofcomp: no MOF file given\n" << base::CmdLineParser::getUsage(kOptions);
        return 2;
    }
    int rc = 0;
    try
    {
        CIMOMEngine::Options options;
        options.repositoryPath = repository.toStdString();
        CIMOMEngineRef engine(new CIMOMEngine(options));
        CIMOMHandleIFCRef handle(engine);
        String current;
        try
        {
            engine->inOneTransaction(
                [&]
                {
                    for (const auto& f : files)
                    {
                        current = f;
                        install(*engine, handle, f, ns, includeDirs);
                    }
                });
        }
        catch (const std::exception& e)
        {
            std::cerr << "mofcomp: " << current << ": " << e.what()
                      << " (nothing of this run was stored)\n";
            rc = 1;
        }
        engine->shutdown();
    }
    catch (const std::exception& e)
    {
        std::cerr << "mofcomp: " << repository << ": " << e.what() << "\n";
        return 1;
    }
    return rc;
}
