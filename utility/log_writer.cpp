// The background writer of the log file: batches lines, appends them, keeps the file small.
#include "utility/log_writer.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "utility/FileHandle.h"
#include "utility/handle.h"

bool LogBatch::offer(const char* bytes, size_t count) {
    if (m_pending.size() > kThreshold) return false;
    m_pending.append(bytes, count);
    return true;
}

std::string LogBatch::take() {
    std::string out;
    out.swap(m_pending);
    return out;
}

namespace {

std::atomic<LogFileWriter*> g_writer{nullptr};
std::mutex g_createLock;

bool writeAll(HANDLE file, const char* bytes, size_t count) {
    while (count > 0) {
        DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!::WriteFile(file, bytes, chunk, &written, nullptr) || written == 0) return false;
        bytes += written;
        count -= written;
    }
    return true;
}

bool truncateTo(HANDLE file, uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

uint64_t seekEnd(HANDLE file) {
    LARGE_INTEGER zero{}, pos{};
    if (!::SetFilePointerEx(file, zero, &pos, FILE_END)) return 0;
    return static_cast<uint64_t>(pos.QuadPart);
}

// Keeps only the newest bytes of a file that grew too large (the cut may fall inside a line).
void cutToTail(HANDLE file, uint64_t size) {
    std::vector<char> tail(kLogKeepAfterCut);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size - kLogKeepAfterCut);
    DWORD read = 0;
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
        !::ReadFile(file, tail.data(), static_cast<DWORD>(tail.size()), &read, nullptr)) {
        seekEnd(file);
        return;
    }
    if (truncateTo(file, 0)) writeAll(file, tail.data(), read);
}

// The log file of a held folder, through the folder's handle, as openOwnFileAfresh opens it by path.
utility::UniqueHandle openLogIn(const utility::ufile::HeldFolder& folder, const std::wstring& name) {
    const ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE;
    const ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    utility::UniqueHandle file = folder.open(name, access, share, FILE_OPEN_IF);
    if (!file || !utility::ufile::isLinkedHandle(file.get())) return file;
    file.reset();
    if (!folder.remove(name)) return file;
    return folder.open(name, access, share, FILE_CREATE);
}

// Opens for reading and appending, shared with everyone (the upload reads it while open).
utility::UniqueHandle openLog(const std::wstring& path, const utility::ufile::HeldFolder& folder) {
    // A log name that was made a link leads elsewhere: the name goes and a new log starts.
    const size_t slash = path.find_last_of(L'\\');
    utility::UniqueHandle file =
        folder.valid() && slash != std::wstring::npos && path.compare(0, slash, folder.path()) == 0
            ? openLogIn(folder, path.substr(slash + 1))
            : utility::openOwnFileAfresh(path, GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS);
    if (!file) return file;
    unsigned char bom[2] = {};
    DWORD read = 0;
    // An older log was UTF-16: start it again rather than mix encodings.
    if (::ReadFile(file.get(), bom, 2, &read, nullptr) && read == 2 && bom[0] == 0xFF && bom[1] == 0xFE) {
        truncateTo(file.get(), 0);
    } else {
        seekEnd(file.get());
    }
    return file;
}

}  // namespace

LogFileWriter* LogFileWriter::instance() { return g_writer.load(); }

void LogFileWriter::create(const std::wstring& path, const utility::ufile::HeldFolder& folder) {
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(g_createLock);
    if (g_writer.load() == nullptr) g_writer.store(new LogFileWriter(path, folder));
}

LogFileWriter::LogFileWriter(std::wstring path, utility::ufile::HeldFolder folder)
    : m_path(std::move(path)), m_folder(std::move(folder)) {
    m_thread = std::thread([this] { run(); });
}

void LogFileWriter::closeInstance() {
    // The writer itself stays: a thread that logs late must still find it.
    if (LogFileWriter* writer = g_writer.load()) writer->close();
}

LogFileWriter::~LogFileWriter() { close(); }

void LogFileWriter::close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

bool LogFileWriter::append(const char* bytes, size_t count) {
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop || !m_batch.offer(bytes, count)) return false;
        full = m_batch.full();
    }
    if (full) m_wake.notify_one();
    return true;
}

void LogFileWriter::run() {
    utility::UniqueHandle file = openLog(m_path, m_folder);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_batch.full() || m_stop; });
        if (!m_batch.empty()) {
            std::string text = m_batch.take();
            // Without a file the lines are taken and lost, so that producers never block.
            if (file) {
                // Append mode: other copies of the program write to the same log.
                seekEnd(file.get());
                writeAll(file.get(), text.data(), text.size());
                uint64_t size = seekEnd(file.get());
                if (size >= kLogCutAt) cutToTail(file.get(), size);
            }
        }
        if (m_stop) break;
    }
}
