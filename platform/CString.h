#pragma once

// The library's 8-bit text string. Owns its characters; always zero-terminated so that it reads as
// a C text. Copies are deep.

#include "platform/Export.h"

#include <cstdarg>
#include <string>

namespace lcwin {

class LCW_API CString {
public:
    // The empty text.
    CString() = default;
    // A copy of the zero-terminated text; null gives the empty text.
    CString(const char* text); // NOLINT(google-explicit-constructor): used as a text value
    // At most length characters of text, fewer when a zero comes first; null or length <= 0
    // gives the empty text.
    CString(const char* text, int length);
    // ch repeated; empty for repeat <= 0.
    CString(char ch, int repeat = 1);
    // Copies are deep; a move takes the characters over and leaves the source valid.
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    // Replaces the text with a copy of text (null: empty); text may point into this string.
    CString& operator=(const char* text);
    // Replaces the text with the one character ch.
    CString& operator=(char ch);
    // Frees the characters.
    ~CString() = default;

    // printf-style formatting with no length limit.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The same with a va_list. A null format, or one that gives nothing, leaves the empty text.
    // Arguments may point into this string.
    void FormatV(const char* format, va_list args);
    // Formats as Format and appends the result.
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The number of characters, without the terminating zero.
    int GetLength() const { return static_cast<int>(m_text.size()); }
    // Whether the text has no characters.
    bool IsEmpty() const { return m_text.empty(); }
    // Makes the text empty.
    void Empty() { m_text.clear(); }

    // Out-of-range arguments are clamped, as the class library does, never read past the end.
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    // The character at an index; 0 for an index outside the text.
    char GetAt(int index) const;
    // Replaces the character at an index; does nothing for an index outside the text.
    void SetAt(int index, char ch);
    // GetAt under another name: the character at an index, 0 outside the text.
    char operator[](int index) const { return GetAt(index); }

    // -1, 0 or 1 as this text sorts before, equal to or after text (byte order; null counts as
    // the empty text); CompareNoCase ignores ASCII case.
    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;
    // The index of the first ch or text at or after start; -1 when there is none, or start lies
    // outside the text.
    int Find(char ch, int start = 0) const;
    int Find(const char* text, int start = 0) const;

    // Change the case of ASCII letters in place, or strip white space at both ends; return *this.
    CString& MakeUpper();
    CString& MakeLower();
    CString& Trim();

    // The text, zero-terminated; valid until the string next changes or is destroyed.
    const char* GetString() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); } // NOLINT: reading as a C text

    // Append (a null text appends nothing); the free operators + build a new string.
    CString& operator+=(const CString& other);
    CString& operator+=(const char* text);
    CString& operator+=(char ch);

    // A new string of the two texts one after the other (a null text adds nothing).
    friend LCW_API CString operator+(const CString& a, const CString& b);
    friend LCW_API CString operator+(const CString& a, const char* b);
    friend LCW_API CString operator+(const char* a, const CString& b);
    friend LCW_API CString operator+(const CString& a, char b);

    // Exact, case-sensitive comparisons; a null text compares as the empty one.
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
