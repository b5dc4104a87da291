#include "client-common/detail/ClientKeyProtection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/FixedPath.h"
#include "base/Format.h"
#include "client-common/MPExceptions.h"
#include "client-common/detail/OpenSSLHandles.h"
#include "tovikcommon/SSLError.h"

namespace OrvaneKovo
{
namespace detail
{
using base::Format;
using base::String;

namespace
{
const char PROTECTED_HEADER[] = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
constexpr std::size_t SECRET_BYTES = 32;
constexpr std::size_t SECRET_DIGITS = 2 * SECRET_BYTES;

// A std::string that is wiped when it goes.
struct Secret
{
    std::string text;
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret()
    {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

[[noreturn]] void fail(const String& what)
{
    BASE_THROW(SSLException, "Client key protection: " + what);
}

String errnoText(int e) { return String(std::strerror(e)); }

// Refuses a secret (or its folder) that others could read or replace.
void checkOwnerAndMode(const struct stat& st, const String& path, bool folder)
{
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        fail(Format("%1 belongs to another user (uid %2).", path, st.st_uid));
    if ((st.st_mode & (folder ? 022 : 077)) != 0)
        fail(Format("%1 is accessible to other users (mode %3%4%5); it must be %2.", path,
                    folder ? "0700" : "0600", (st.st_mode >> 6) & 7, (st.st_mode >> 3) & 7,
                    st.st_mode & 7));
}

bool isHexSecret(const std::string& s)
{
    if (s.size() != SECRET_DIGITS) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// readSecret: true with the secret filled when the file exists; throws when
// it exists but is unsafe or damaged.
bool readSecret(const String& path, Secret& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        const int e = errno;
        if (e == ENOENT) return false;
        fail(Format("cannot open %1: %2", path, errnoText(e)));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        fail(Format("%1 is not a regular file.", path));
    }
    try
    {
        checkOwnerAndMode(st, path, false);
    }
    catch (...)
    {
        ::close(fd);
        throw;
    }
    char buf[SECRET_DIGITS + 2];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n > 0) out.text.assign(buf, static_cast<std::size_t>(n));
    OPENSSL_cleanse(buf, sizeof buf);
    while (!out.text.empty() && (out.text.back() == '\n' || out.text.back() == '\r'))
        out.text.pop_back();
    if (!isHexSecret(out.text)) fail(Format("%1 does not hold a secret of this system.", path));
    return true;
}

// ensureFolder: the secret's folder, made 0700 when absent (its parents as
// the system's other folders are made).
void ensureFolder(const String& folder)
{
    const std::string& f = folder.toStdString();
    for (std::size_t at = 1; at != std::string::npos;)
    {
        at = f.find('/', at + 1);
        const std::string part = f.substr(0, at);
        const bool last = at == std::string::npos;
        if (::mkdir(part.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST)
            fail(Format("cannot make %1: %2", String(part), errnoText(errno)));
    }
    struct stat st;
    if (::lstat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        fail(Format("%1 is not a folder.", folder));
    checkOwnerAndMode(st, folder, true);
}

// createSecret: a new secret written whole into a temporary file that is
// then linked to its name, so that a reader never sees half a secret and
// the first of two concurrent creators wins. False when another was first.
bool createSecret(const String& path, Secret& out)
{
    const String folder = path.substring(0, path.lastIndexOf('/'));
    ensureFolder(folder);
    unsigned char raw[SECRET_BYTES];
    if (RAND_bytes(raw, sizeof raw) != 1)
        fail("no random bytes for a new secret: " + TOVIKNS2::getLastSSLError());
    static const char DIGITS[] = "0123456789ABCDEF";
    for (unsigned char b : raw)
    {
        out.text += DIGITS[b >> 4];
        out.text += DIGITS[b & 15];
    }
    OPENSSL_cleanse(raw, sizeof raw);
    std::string temp = (folder + "/.client-key.XXXXXX").toStdString();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) fail(Format("cannot make a file in %1: %2", folder, errnoText(errno)));
    const std::string line = out.text + "\n";
    const bool written =
        ::fchmod(fd, 0600) == 0 &&
        ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
        ::fsync(fd) == 0;
    OPENSSL_cleanse(const_cast<char*>(line.data()), line.size());
    ::close(fd);
    const int linked = written ? ::link(temp.c_str(), path.c_str()) : -1;
    const int e = errno;
    ::unlink(temp.c_str());
    if (!written) fail(Format("cannot write the secret in %1", folder));
    if (linked != 0)
    {
        if (e == EEXIST) return false;
        fail(Format("cannot store %1: %2", path, errnoText(e)));
    }
    return true;
}

std::mutex& creationMutex()
{
    static std::mutex m;
    return m;
}

void loadSecret(bool create, Secret& out)
{
    const String path = base::fixedPath(CLIENT_KEY_SECRET_FILE);
    if (readSecret(path, out)) return;
    if (!create) fail(Format("%1 does not exist, so the stored key cannot be read.", path));
    const std::lock_guard<std::mutex> lock(creationMutex());
    if (readSecret(path, out)) return;
    out.text.clear();
    if (createSecret(path, out)) return;
    out.text.clear();
    if (!readSecret(path, out)) fail(Format("%1 vanished while it was made.", path));
}

PkeyPtr readKey(const String& text, Secret* pass)
{
    const BioPtr bio(BIO_new_mem_buf(text.c_str(), static_cast<int>(text.length())));
    // With a pass phrase of "" an encrypted key given without one fails
    // instead of falling to OpenSSL's terminal prompt.
    static char none[] = "";
    void* phrase = pass != nullptr ? static_cast<void*>(pass->text.data()) : none;
    return PkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, phrase) : nullptr);
}

String bioText(BIO* bio)
{
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(bio, &mem);
    String out = mem != nullptr ? String(mem->data, mem->length) : String();
    if (mem != nullptr) OPENSSL_cleanse(mem->data, mem->length);
    return out;
}
}  // namespace

bool isProtectedPrivateKey(const String& text)
{
    return text.indexOf(PROTECTED_HEADER) != String::npos;
}

String protectPrivateKey(const String& pemText)
{
    const PkeyPtr key = readKey(pemText, nullptr);
    if (!key) fail("the key to protect is not a plain PEM private key.");
    Secret secret;
    loadSecret(true, secret);
    const BioPtr out(BIO_new(BIO_s_mem()));
    if (!out ||
        PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), secret.text.data(),
                                      static_cast<int>(secret.text.size()), nullptr, nullptr) != 1)
        fail("the key could not be encrypted: " + TOVIKNS2::getLastSSLError());
    return bioText(out.get());
}

String unprotectPrivateKey(const String& storedText)
{
    if (!isProtectedPrivateKey(storedText)) return storedText;
    Secret secret;
    loadSecret(false, secret);
    const PkeyPtr key = readKey(storedText, &secret);
    if (!key)
        fail("the stored key does not open with this machine's secret: " +
             TOVIKNS2::getLastSSLError());
    return plainPrivateKeyText(key.get());
}

String plainPrivateKeyText(EVP_PKEY* key)
{
    const BioPtr out(BIO_new(BIO_s_mem()));
    if (!out ||
        PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("the key could not be written: " + TOVIKNS2::getLastSSLError());
    return bioText(out.get());
}

std::string secretFingerprint()
{
    Secret secret;
    loadSecret(false, secret);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(secret.text.data(), secret.text.size(), digest, &length, EVP_sha256(),
                   nullptr) != 1)
        fail("the secret could not be digested: " + TOVIKNS2::getLastSSLError());
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace detail
}  // namespace OrvaneKovo
