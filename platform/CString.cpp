/*
 * Wraps a std::string in an interface of int positions and C texts, where null reads as the empty
 * text. Positions and counts are checked or clamped before they are cast to size_t, because a
 * negative int would become a huge value there. Formatting and assignment build the new text apart
 * and swap it in, so their sources may lie in the string being changed.
 */
#include "platform/CString.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace lcwin {

CString::CString(const char* text) : m_text(text ? text : "") {}

CString::CString(const char* text, int length) {
    // strnlen never looks past length characters, so text needs no terminating zero if that many
    // can be read.
    if (text && length > 0)
        m_text.assign(text, strnlen(text, static_cast<size_t>(length)));
}

CString::CString(char ch, int repeat) {
    if (repeat > 0)
        m_text.assign(static_cast<size_t>(repeat), ch);
}

CString& CString::operator=(const char* text) {
    // Assigning from our own characters is allowed: copy before replacing.
    std::string copy(text ? text : "");
    m_text.swap(copy);
    return *this;
}

CString& CString::operator=(char ch) {
    m_text.assign(1, ch);
    return *this;
}

void CString::FormatV(const char* format, va_list args) {
    if (!format) {
        m_text.clear();
        return;
    }
    // The measuring pass uses up the list it is given, so it runs on a copy and args stays fresh
    // for the second pass.
    va_list probe;
    va_copy(probe, args);
    const int needed = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    // Negative is a formatting error, 0 an empty result; both leave the empty text.
    if (needed <= 0) {
        m_text.clear();
        return;
    }
    // Formatting into a fresh buffer keeps arguments that point into this string valid.
    std::string out(static_cast<size_t>(needed), '\0');
    // The extra 1 is for the terminating zero, which lands on the string's own: "%d" with 123
    // needs 3, and a size of 4 is passed.
    std::vsnprintf(&out[0], out.size() + 1, format, args);
    m_text.swap(out);
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const char* format, ...) {
    // The tail is formatted separately, so arguments may point into this string, which is not
    // touched until the append.
    CString tail;
    va_list args;
    va_start(args, format);
    tail.FormatV(format, args);
    va_end(args);
    m_text += tail.m_text;
}

CString CString::Left(int count) const {
    count = std::clamp(count, 0, GetLength());
    return CString(m_text.substr(0, static_cast<size_t>(count)).c_str());
}

CString CString::Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    return CString(m_text.substr(m_text.size() - static_cast<size_t>(count)).c_str());
}

CString CString::Mid(int first) const {
    // The full length is more than can remain after first, and the other form cuts it down to the
    // rest.
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const {
    // first has to be clamped before count, as it sets the upper bound for count and keeps it from
    // going negative. On "hello", Mid(3, 10) keeps first at 3, cuts count to 2 and gives "lo".
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    CString out;
    out.m_text = m_text.substr(static_cast<size_t>(first), static_cast<size_t>(count));
    return out;
}

char CString::GetAt(int index) const {
    if (index < 0 || index >= GetLength())
        return '\0';
    return m_text[static_cast<size_t>(index)];
}

void CString::SetAt(int index, char ch) {
    if (index >= 0 && index < GetLength())
        m_text[static_cast<size_t>(index)] = ch;
}

int CString::Compare(const char* text) const {
    const int r = std::strcmp(m_text.c_str(), text ? text : "");
    // strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const char* text) const {
    const int r = strcasecmp(m_text.c_str(), text ? text : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::Find(char ch, int start) const {
    if (start < 0 || start >= GetLength())
        return -1;
    const size_t pos = m_text.find(ch, static_cast<size_t>(start));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(const char* text, int start) const {
    // Unlike the search for a character, start may equal the length here: an empty text is found
    // there, so Find("", 3) on "abc" gives 3.
    if (!text || start < 0 || start > GetLength())
        return -1;
    const size_t pos = m_text.find(text, static_cast<size_t>(start));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CString& CString::MakeUpper() {
    // The cast to unsigned char matters for characters above 127: where char is signed they are
    // negative, which toupper does not accept.
    for (char& c : m_text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::MakeLower() {
    for (char& c : m_text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::Trim() {
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // A text of nothing but white space is emptied here, and the steps below then find nothing to
    // do.
    while (!m_text.empty() && isSpace(m_text.back()))
        m_text.pop_back();
    size_t lead = 0;
    while (lead < m_text.size() && isSpace(m_text[lead]))
        ++lead;
    m_text.erase(0, lead);
    return *this;
}

CString& CString::operator+=(const CString& other) {
    m_text += other.m_text;
    return *this;
}

CString& CString::operator+=(const char* text) {
    if (text)
        m_text += std::string(text);
    return *this;
}

CString& CString::operator+=(char ch) {
    m_text += ch;
    return *this;
}

CString operator+(const CString& a, const CString& b) {
    CString out(a);
    out += b;
    return out;
}

CString operator+(const CString& a, const char* b) {
    CString out(a);
    out += b;
    return out;
}

CString operator+(const char* a, const CString& b) {
    // The conversion from const char* makes a null a the empty text.
    CString out(a);
    out += b;
    return out;
}

CString operator+(const CString& a, char b) {
    CString out(a);
    out += b;
    return out;
}

} // namespace lcwin
