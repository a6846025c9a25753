#pragma once

// The library's 8-bit text string. Owns its characters; always zero-terminated so that it reads as
// a C text. Copies are deep.

#include "platform/Export.h"

#include <cstdarg>
#include <string>

namespace lcwin {

class LCW_API CString {
public:
    CString() = default;
    CString(const char* text);  // NOLINT(google-explicit-constructor): used as a text value
    CString(const char* text, int length);
    CString(char ch, int repeat = 1);
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const char* text);
    CString& operator=(char ch);
    ~CString() = default;

    // printf-style formatting with no length limit.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }

    // Out-of-range arguments are clamped, as the class library does, never read past the end.
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    // The character at an index; 0 for an index outside the text.
    char GetAt(int index) const;
    void SetAt(int index, char ch);
    char operator[](int index) const { return GetAt(index); }

    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;
    int Find(char ch, int start = 0) const;
    int Find(const char* text, int start = 0) const;

    CString& MakeUpper();
    CString& MakeLower();
    CString& Trim();

    const char* GetString() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }  // NOLINT: reading as a C text

    CString& operator+=(const CString& other);
    CString& operator+=(const char* text);
    CString& operator+=(char ch);

    friend LCW_API CString operator+(const CString& a, const CString& b);
    friend LCW_API CString operator+(const CString& a, const char* b);
    friend LCW_API CString operator+(const char* a, const CString& b);
    friend LCW_API CString operator+(const CString& a, char b);

    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator<(const CString& a, const CString& b) { return a.m_text < b.m_text; }
    friend bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
    friend bool operator!=(const CString& a, const char* b) { return a.Compare(b) != 0; }
    friend bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
    friend bool operator!=(const char* a, const CString& b) { return b.Compare(a) != 0; }

private:
    std::string m_text;
};

} // namespace lcwin
