// Roots.h - the two fixed-path roots of base/FixedPath.h, set for a scope,
// and a temporary folder to put a simulated machine in.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/FixedPath.h"

namespace base_test
{
// Sets (null: unsets) both root variables for its lifetime, then restores
// what was there before.
class Roots
{
public:
    Roots(const char* system, const char* host)
        : m_system(get(base::SYSTEM_ROOT_VARIABLE)), m_host(get(base::HOST_ROOT_VARIABLE))
    {
        set(base::SYSTEM_ROOT_VARIABLE, system);
        set(base::HOST_ROOT_VARIABLE, host);
    }
    ~Roots()
    {
        set(base::SYSTEM_ROOT_VARIABLE, m_system ? m_system->c_str() : nullptr);
        set(base::HOST_ROOT_VARIABLE, m_host ? m_host->c_str() : nullptr);
    }
    Roots(const Roots&) = delete;
    Roots& operator=(const Roots&) = delete;

private:
    static std::optional<std::string> get(const char* name)
    {
        const char* value = ::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void set(const char* name, const char* value)
    {
        if (value == nullptr)
        {
            ::unsetenv(name);
        }
        else
        {
            ::setenv(name, value, 1);
        }
    }
    std::optional<std::string> m_system;
    std::optional<std::string> m_host;
};

// A temporary folder, removed with its contents at the end.
class Tree
{
public:
    Tree()
    {
        std::string pattern = "/tmp/base-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
        {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~Tree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const std::string& path() const { return m_path; }
    // write: a file below the tree (folders made as needed); its full path.
    std::string write(const std::string& relative, const std::string& content,
                      unsigned mode = 0644) const
    {
        const std::filesystem::path p = std::filesystem::path(m_path) / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
        ::chmod(p.c_str(), mode);
        return p.string();
    }

private:
    std::string m_path;
};
}  // namespace base_test
