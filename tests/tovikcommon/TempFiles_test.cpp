/*
 * Covers temporary files, the OpenSSL BIO built on them, and the text of OpenSSL errors. The file
 * test follows a name past the life of its object, the BIO test writes once and reads through two
 * clones, and the error test fills the OpenSSL error queue and drains it through getLastSSLError.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <string>

#include "base/FileSystem.h"
#include "tovikcommon/SSLError.h"
#include "tovikcommon/TempFile.h"
#include "tovikcommon/TempFileBIO.h"

namespace
{
TEST(TempFile, OpenForWritingAndRemovedWithTheObject)
{
    base::String name;
    {
        TOVIKNS2::TempFile report;
        name = report.getName();
        ASSERT_GE(report.getDescriptor(), 0);
        // The length is passed and compared explicitly because the data holds NUL bytes: a, NUL,
        // b, NUL make 4 bytes, and a length taken from the text would be 1.
        ASSERT_EQ(4, base::FileSystem::write(report.getFile(), "a\0b\0", 4));
        EXPECT_EQ(0, base::FileSystem::close(report.getFile()));
        EXPECT_EQ(-1, report.getDescriptor());
        EXPECT_EQ(std::string("a\0b\0", 4), base::FileSystem::getFileContents(name).toStdString())
            << "readable by name after the descriptor is closed";
    }
    EXPECT_FALSE(base::FileSystem::exists(name));
    {
        TOVIKNS2::TempFile stillOpen;  // the destructor closes it too
        name = stillOpen.getName();
    }
    EXPECT_FALSE(base::FileSystem::exists(name));
}

TEST(TempFileBIO, ClonesReadFromTheStartIndependently)
{
    BIO* out = TOVIKNS2::BIO_new_tempfilebio();
    ASSERT_NE(nullptr, out);
    // With the three bytes of END this makes 100003 bytes, so the 4096-byte read loop below needs
    // at least 25 rounds. END marks the tail, so a cut or reordered end shows in the comparison.
    const std::string data(100000, 'x');
    ASSERT_EQ(static_cast<int>(data.size()),
              BIO_write(out, data.data(), static_cast<int>(data.size())));
    ASSERT_EQ(3, BIO_write(out, "END", 3));
    EXPECT_EQ(data.size() + 3, TOVIKNS2::BIO_tempfile_get_size(out));

    BIO* first = TOVIKNS2::BIO_clone_tempfilebio(out);
    BIO* second = TOVIKNS2::BIO_clone_tempfilebio(out);
    char buf[8] = {};
    // Moves the first clone by five bytes before the second is read. If they shared a file
    // position, the second would start at the sixth byte.
    ASSERT_EQ(5, BIO_read(first, buf, 5));
    EXPECT_EQ("xxxxx", std::string(buf, 5));

    std::string all;
    char chunk[4096];
    int n;
    while ((n = BIO_read(second, chunk, sizeof(chunk))) > 0)
    {
        all.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(0, n) << "0 at the end of the data";
    EXPECT_EQ(data + "END", all) << "the second clone is not moved by the first";

    BIO_free(first);
    BIO_free(second);
    BIO_free(out);

    // A BIO of another kind: cloning it throws, while asking for its size just gives 0.
    BIO* memory = BIO_new(BIO_s_mem());
    EXPECT_THROW(TOVIKNS2::BIO_clone_tempfilebio(memory), base::Exception);
    EXPECT_EQ(0u, TOVIKNS2::BIO_tempfile_get_size(memory));
    BIO_free(memory);
}

TEST(SSLError, LastErrorTextThenEmpty)
{
    // OpenSSL keeps its error queue per thread, so entries left by earlier code would break the
    // next check.
    ERR_clear_error();
    EXPECT_EQ(base::String(), TOVIKNS2::getLastSSLError());
    EXPECT_EQ(nullptr, EVP_get_digestbyname("no-such-digest")) << "fails without an error entry";
    // The length -1 makes OpenSSL measure the text itself. The text is no DER key, so the parse
    // below fails and leaves an entry in the queue.
    BIO* bio = BIO_new_mem_buf("not a key", -1);
    EXPECT_EQ(nullptr, d2i_PUBKEY_bio(bio, nullptr));
    BIO_free(bio);
    const base::String text = TOVIKNS2::getLastSSLError();
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(text.startsWith("error:")) << text;
    EXPECT_EQ(base::String(), TOVIKNS2::getLastSSLError()) << "the queue is emptied";
}
}  // namespace
