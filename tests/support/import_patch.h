// Swaps one function that this program imports for a stand-in while it lives, so that a test can
// make a system call refuse the way the system does when it runs out of something.
#pragma once

namespace qxtest {

class ImportPatch {
public:
    // dll and function as the program's import table names them ("msvcrt.dll", "_beginthreadex").
    ImportPatch(const char* dll, const char* function, void* standIn);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;
    // False when the program does not import the function: the patch then changes nothing.
    bool applied() const { return m_slot != nullptr; }

private:
    void** m_slot = nullptr;
    void* m_original = nullptr;
};

}  // namespace qxtest
