// Each test gets its own registry folder with both components registered from the build's bin
// folder, and a data file that the test writes.
#pragma once

#include <filesystem>
#include <string>

#include <IsolatedTest.h>
#include <SecurityComponents.h>
#include <vnwin32/windows.h>

// Releases the interface it holds.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~Ref() { Reset(); }
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    void** Out() {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }
    T** Put() {
        Reset();
        return &m_p;
    }

private:
    T* m_p = nullptr;
};

class ComponentsTest : public IsolatedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads a library of the bin folder and calls one of its exported functions.
    static HRESULT CallExport(const char* library, const char* function);

    // Writes the data file and names it in DataFile of `root`.
    void SetData(const std::string& json, HKEY root = HKEY_CURRENT_USER);
    void SetDataFile(const std::filesystem::path& file, HKEY root = HKEY_CURRENT_USER);

    Ref<IDigitalIdStore> CreateStore();
    Ref<IProviderCatalog> CreateCatalog();
};

std::u16string U16(const std::string& ascii);
std::string Narrow(const OLECHAR* text, size_t length);
std::string Narrow(BSTR text);
