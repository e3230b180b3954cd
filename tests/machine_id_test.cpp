// The machine identifier: its rules, the system ciphers under it, and the stored form in the registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/AESUtils.h"
#include "app/ConfigImp.h"
#include "app/IdentitySettings.h"
#include "app/MachineIdRules.h"
#include "app/ProductProfile.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "utility/RegKey.h"
#include "utility/crypto.h"
#include "utility/handle.h"
#include "utility/ustring.h"

namespace {

// Takes two digits at a time and turns each pair into one byte, so "2b7e" gives the bytes 0x2b and
// 0x7e. An odd last digit is dropped by the i + 1 bound, and std::stoi throws on a pair that does
// not begin with a hex digit.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

TEST(MachineIdRules, ValidityAndTheCheckCharacters) {
    // This text has 34 characters, yet only 29 of them are not blank. Trailing blanks therefore do
    // not help an identifier reach the minimum of 30.
    EXPECT_FALSE(machineid::isValid(std::string(29, 'a') + "     "));
    EXPECT_TRUE(machineid::isValid(std::string(30, 'a')));
    const std::string id = "0123456789abcdefghijklmnopqrstuv";
    // Three check characters follow the identifier, so 32 characters become 35. Here they equal
    // the identifier's own characters at indexes 6, 12 and 20, counted from 0.
    EXPECT_EQ(machineid::protectedPlain(id), id + "6ck");
    EXPECT_EQ(machineid::acceptDecrypted(id + "6ck"), id);
    // One wrong check character is enough to refuse the whole text, and a refusal is an empty
    // string, not an error code.
    EXPECT_EQ(machineid::acceptDecrypted(id + "6cx"), "");
    // 27 characters of identifier plus 3 check characters make 30: too short.
    std::string thirty = std::string("012345678901234567890123456");
    EXPECT_EQ(machineid::acceptDecrypted(machineid::protectedPlain(thirty)), "");
    EXPECT_EQ(machineid::acceptDecrypted(""), "");
    // The check characters alone would let 32 blanks through. Taking off three leaves 29 blanks,
    // which the validity rule refuses.
    EXPECT_EQ(machineid::acceptDecrypted(std::string(32, ' ')), "") << "blank text matches its own check characters";
}

// Each address array has eight bytes, but only the first six go into the text, as twelve
// upper-case hex digits.
TEST(MachineIdRules, HardwareFormFromAdapterAddresses) {
    machineid::AdapterAddress a{0xAA, 0xBB, 0xCC, 0x00, 0x11, 0x22, 0, 0};
    machineid::AdapterAddress b{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0};
    machineid::AdapterAddress zero{};
    // The all-zero address is left out and the rest come in text order, not in the order given: a
    // is passed first but 00... is written before AA.... The same adapters listed in another order
    // must not change the identifier.
    EXPECT_EQ(machineid::joinedAdapterText({a, zero, b}), "001122334455|AABBCC001122");
    // With two usable addresses the digest gets the prefix "2-", which makes 34 characters. A
    // single address gives the bare 32-digit digest, as the next check shows.
    EXPECT_EQ(machineid::hardwareForm({a, zero, b}), "2-" + utility::md5Hex("001122334455|AABBCC001122"));
    EXPECT_EQ(machineid::hardwareForm({a}), utility::md5Hex("AABBCC001122"));
    // Without a usable address the result is empty, not the digest of an empty text, which would
    // look valid and be the same on every such machine.
    EXPECT_EQ(machineid::hardwareForm({zero}), "");
    EXPECT_EQ(machineid::hardwareForm({}), "");
}

TEST(MachineIdRules, DataFileAndRandomForms) {
    std::wstring wide = L"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    // The file holds UTF-16 text, so the 32 characters are passed as 64 raw bytes, without a
    // terminating null.
    std::string bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    EXPECT_EQ(machineid::identifierFromDataFile(bytes), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    // 30 bytes are only 15 characters, half of the shortest valid identifier.
    EXPECT_EQ(machineid::identifierFromDataFile(bytes.substr(0, 30)), "") << "30 bytes are too few";
    // 200 zero bytes are long enough by count, but they hold no text.
    EXPECT_EQ(machineid::identifierFromDataFile(std::string(200, '\0')), "");
    // The argument is not the length: 7 still gives 32 digits, which is above the minimum of 30.
    std::string digits = machineid::randomDigits(7);
    EXPECT_EQ(digits.size(), 32u);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(machineid::isValid(digits));
}

TEST(MachineIdCiphers, SystemDigestAndCipherMatchPublishedVectors) {
    EXPECT_EQ(utility::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(utility::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    std::string out;
    // This call works on whole blocks and adds no padding: 16 bytes go in and exactly 16 come out.
    // The padding tests below rely on that to build damaged text.
    ASSERT_TRUE(utility::aesCbcEncryptBlocks(fromHex("2b7e151628aed2a6abf7158809cf4f3c"),
                                             fromHex("000102030405060708090a0b0c0d0e0f"),
                                             fromHex("6bc1bee22e409f96e93d7e117393172a"), out));
    EXPECT_EQ(out, fromHex("7649abac8119b246cee98e9b12e9197d"));
}

TEST(MachineIdCiphers, PaddingAndTheWorkedExample) {
    std::string cipher, plain;
    ASSERT_TRUE(AESUtils::aes_encrypt(std::string(16, 'x'), cipher));
    // Padding is added even when the text already fills its blocks, so that the last byte can be
    // read as a padding length every time. 16 bytes become 32.
    EXPECT_EQ(cipher.size(), 32u) << "a whole block of padding";
    const std::string p = machineid::protectedPlain("0123456789abcdefghijklmnopqrstuv");
    ASSERT_EQ(p.size(), 35u);
    // 35 bytes need 13 more to reach 48, so thirteen bytes of value 13 are appended.
    EXPECT_EQ(pkcs7Pad(p).substr(35), std::string(13, '\x0d'));
    ASSERT_TRUE(AESUtils::aes_encrypt(p, cipher));
    EXPECT_EQ(cipher.size(), 48u);
    // Base64 turns each 3 bytes into 4 characters: 48 / 3 * 4 = 64, with no '=' at the end.
    EXPECT_EQ(utility::base64Encode(cipher).size(), 64u);
    // The two directions report differently: aes_encrypt returns true on success, while
    // aes_decrypt returns 0 on success and -1 on failure.
    EXPECT_EQ(AESUtils::aes_decrypt(cipher, plain), 0);
    EXPECT_EQ(plain, p);
    EXPECT_FALSE(AESUtils::aes_encrypt("", cipher));
    EXPECT_EQ(AESUtils::aes_decrypt("", plain), -1);
}

TEST(MachineIdCiphers, BadPaddingIsLoggedAndTheRawTextKept) {
    struct Case {
        std::string lastBlockTail;
        const wchar_t* logged;
    };
    // The first tail claims 32 bytes of padding, more than a block of 16 can hold. The second ends
    // in 4, a possible length, but its four last bytes are not all 4.
    const Case cases[] = {{std::string(1, '\x20'), L"bad padding byte"}, {std::string("\x05\x04\x04\x04", 4), L"bad padding"}};
    for (const auto& c : cases) {
        // Filled up to exactly one block, 15 or 12 letters before the tail, so that it can be
        // encrypted without padding and the bad tail comes out again on decryption.
        std::string raw = std::string(16 - c.lastBlockTail.size(), 'q') + c.lastBlockTail;
        std::string cipher, plain;
        ASSERT_TRUE(utility::aesCbcEncryptBlocks(identity::aesKey(), identity::aesIv(), raw, cipher));
        qxtest::LogCapture log;
        EXPECT_EQ(AESUtils::aes_decrypt(cipher, plain), -1);
        EXPECT_TRUE(log.has(c.logged)) << c.logged;
        // A return of -1 does not mean an empty output: the decrypted bytes are handed over with
        // their bad padding still on, so callers have to look at the result code or check the text
        // themselves.
        EXPECT_EQ(plain, raw);
    }
}

// The stored values are shared with every copy of the product, so these tests restore them.
class MachineId : public ::testing::Test {
protected:
    // Only "pcid" is removed here. "pcidex" is saved but left in place, so each test has to store
    // or erase it before asking for the identifier.
    void SetUp() override {
        utility::RegKey key;
        key.RegCreate(HKEY_CURRENT_USER, identity::kRegistryKey);
        // The flag keeps a missing value apart from an empty one, so that TearDown can delete what
        // was not there before.
        m_hadPcidex = key.RegRead("pcidex", m_savedPcidex) == ERROR_SUCCESS;
        m_hadPcid = key.RegRead("pcid", m_savedPcid) == ERROR_SUCCESS;
        erase("pcid");
        // The profile keeps the identifier in memory for the whole process. Without this, the
        // value from an earlier test would be returned and the registry would not be read.
        ProductProfile::instance().setMachineId(L"");
    }
    void TearDown() override {
        utility::RegKey key;
        key.RegCreate(HKEY_CURRENT_USER, identity::kRegistryKey);
        if (m_hadPcidex) key.RegWrite("pcidex", m_savedPcidex);
        else erase("pcidex");
        if (m_hadPcid) key.RegWrite("pcid", m_savedPcid);
        else erase("pcid");
        ProductProfile::instance().setMachineId(L"");
    }
    // The result is ignored on purpose of the callers' needs: erasing a value that is not there
    // leaves the state they want.
    static void erase(const char* name) { ::RegDeleteKeyValueA(HKEY_CURRENT_USER, identity::kRegistryKey, name); }
    // A failed ASSERT returns from this helper only, so the calling test is marked as failed but
    // runs on.
    static void store(const char* name, const std::string& value) {
        utility::RegKey key;
        ASSERT_EQ(key.RegCreate(HKEY_CURRENT_USER, identity::kRegistryKey), ERROR_SUCCESS);
        ASSERT_EQ(key.RegWrite(name, value), ERROR_SUCCESS);
    }
    static std::string stored(const char* name) {
        utility::RegKey key;
        std::string value;
        key.RegRegOpen(HKEY_CURRENT_USER, identity::kRegistryKey, KEY_READ);
        key.RegRead(name, value);
        return value;
    }
    // Builds the stored form as the checks expect to find it: identifier plus check characters,
    // encrypted, then base64. Key and start vector are fixed, so the same identifier gives the
    // same text each time and tests can compare stored values directly.
    static std::string protect(const std::string& id) {
        std::string cipher;
        AESUtils::aes_encrypt(machineid::protectedPlain(id), cipher);
        return utility::base64Encode(cipher);
    }

private:
    bool m_hadPcidex = false, m_hadPcid = false;
    std::string m_savedPcidex, m_savedPcid;
};

TEST_F(MachineId, StoredFormReadsBackWithoutRewriting) {
    const std::string id = "stored-identifier-0123456789-abcdef";
    const std::string value = protect(id);
    store("pcidex", value);
    EXPECT_EQ(ConfigImp::getPCIDNew(), L"stored-identifier-0123456789-abcdef");
    EXPECT_EQ(stored("pcidex"), value);
    // Kept for the rest of the process: a changed registry is not read again.
    store("pcidex", protect("another-identifier-0123456789-abcdef"));
    EXPECT_EQ(ConfigImp::getPCIDNew(), L"stored-identifier-0123456789-abcdef");
}

TEST_F(MachineId, DamagedStoredFormIsRebuiltFromThePlainValueAndWritten) {
    const std::string plainId = "plain-identifier-from-older-version-42";
    store("pcid", plainId);
    std::string cipher;
    // 32 blanks encrypted without padding. Their last byte, 0x20, is read as a padding length of
    // 32 and refused, and the raw blanks that remain must not be accepted as an identifier either.
    utility::aesCbcEncryptBlocks(identity::aesKey(), identity::aesIv(), std::string(32, ' '), cipher);
    store("pcidex", utility::base64Encode(cipher));
    qxtest::LogCapture log;
    EXPECT_EQ(ConfigImp::getPCIDNew(), utility::multiByteToWide(plainId.c_str(), -1, CP_ACP));
    EXPECT_TRUE(log.has(L"bad padding byte"));
    // The plain value is also written back in protected form, replacing the damaged one.
    EXPECT_EQ(stored("pcidex"), protect(plainId));
}

TEST_F(MachineId, WithoutStoredValuesAStableIdentifierIsMadeAndKept) {
    erase("pcidex");
    std::wstring first = ConfigImp::getPCIDNew();
    EXPECT_TRUE(machineid::isValid(utility::wideToMultiByte(first.c_str(), -1, CP_ACP)));
    // Emptying the profile stands for a restart: the second call cannot answer from memory and has
    // to find what the first one stored.
    ProductProfile::instance().setMachineId(L"");
    EXPECT_EQ(ConfigImp::getPCIDNew(), first) << "the next start reads the same identifier back";
}

// The emulator's data file, put in place for one test and restored afterwards.
class EmulatorDataFile {
public:
    explicit EmulatorDataFile(const std::wstring& identifier)
        : m_path(qxtest::appDataFolder() + identity::kDataFileName), m_had(qxtest::fileExists(m_path)),
          m_saved(qxtest::readFile(m_path)) {
        // Runs after the initialisers, which have already saved the old content. The count is in
        // bytes, two per character, and leaves out the terminating null.
        m_written = qxtest::writeFile(
            m_path, std::string(reinterpret_cast<const char*>(identifier.c_str()), identifier.size() * 2));
    }
    ~EmulatorDataFile() {
        if (m_had) qxtest::writeFile(m_path, m_saved);
        else ::DeleteFileW(m_path.c_str());
    }
    bool written() const { return m_written; }

private:
    std::wstring m_path;
    bool m_had;
    std::string m_saved;
    bool m_written = false;
};

// Holds the data file's lock from a thread of its own, as the emulator would, until released.
class DataFileLockHolder {
public:
    // A Windows mutex belongs to a thread, and a thread may take its own mutex again. The lock
    // must therefore be held by a thread other than the reader's, and the same thread has to
    // release it.
    DataFileLockHolder() {
        m_thread = std::thread([this] {
            HANDLE lock = ::CreateMutexW(nullptr, TRUE, identity::kDataFileMutex);
            // When the mutex already exists, CreateMutexW ignores the request for ownership and
            // only opens it, so the lock counts as taken only if it was created here. The flag is
            // set before the ready event, which lets the constructor's caller read it.
            m_taken = lock != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS;
            ::SetEvent(m_ready.get());
            ::WaitForSingleObject(m_release.get(), 60000);
            if (lock != nullptr) {
                ::ReleaseMutex(lock);
                ::CloseHandle(lock);
            }
        });
        ::WaitForSingleObject(m_ready.get(), 10000);
    }
    ~DataFileLockHolder() { release(); }
    bool taken() const { return m_taken; }
    // May be called more than once: the event stays set and the thread is joined only while
    // joinable. The test calls it early and the destructor calls it again.
    void release() {
        ::SetEvent(m_release.get());
        if (m_thread.joinable()) m_thread.join();
    }

private:
    // Both events are manual-reset, so a signal given before the other side starts waiting is not
    // lost.
    utility::UniqueHandle m_ready{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    utility::UniqueHandle m_release{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> m_taken{false};
    std::thread m_thread;
};

TEST_F(MachineId, ALockThatStaysTakenDelaysStartUpOnlySoLong) {
    const std::wstring fileId = L"emulator-file-identifier-0123456789";
    EmulatorDataFile dataFile(fileId);
    ASSERT_TRUE(dataFile.written());
    const std::string fromFile = utility::wideToMultiByte(fileId.c_str(), -1, CP_ACP);
    // Shows first that the file is a working source. Only then does a different identifier further
    // down prove that the lock kept the reader away.
    ASSERT_EQ(ConfigImp::getPCIDOld(), fromFile) << "with the lock free the file is read";

    DataFileLockHolder holder;
    ASSERT_TRUE(holder.taken());
    qxtest::LogCapture log;
    std::string id;
    // Doubles as the finished flag: 0 means that the reader is still waiting.
    std::atomic<DWORD> took{0};
    std::thread reader([&] {
        DWORD begin = ::GetTickCount();
        id = ConfigImp::getPCIDOld();
        took = ::GetTickCount() - begin;
    });
    const DWORD limit = ConfigImp::kDataFileLockWaitMs;
    qxtest::pumpUntil([&] { return took.load() != 0; }, limit + 8000);
    // Copied before the lock is released, so a reader that ends only because of the release still
    // counts as one that never gave up.
    const DWORD tookMs = took.load();
    // A reader that never gave up is let go here, so that the test ends either way.
    holder.release();
    // The reader writes to id and took on this stack frame, so it must have ended before id is
    // read and before the test returns.
    reader.join();
    ASSERT_NE(tookMs, 0u) << "the wait for the lock did not end while the lock stayed taken";
    // Allows 100 ms for the coarse steps of GetTickCount, so a wait measured slightly short of the
    // limit still passes.
    EXPECT_GE(tookMs + 100, limit);
    EXPECT_TRUE(log.has(L"data file lock not free after")) << "the give-up is logged";
    EXPECT_NE(id, fromFile) << "the file is not read without its lock";
    // Giving up on the file still has to yield a usable identifier from another source.
    EXPECT_TRUE(machineid::isValid(id)) << id;
}

}  // namespace
