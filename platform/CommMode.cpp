// BuildCommDCBA: reading a mode text into a device control block. Two forms are read, as the
// platform reads them: "baud=9600 parity=N data=8 stop=1 [to= xon= odsr= octs= dtr= rts= idsr=]"
// and the older "[COMn:]9600,n,8,1[,x|p]". Members the text does not name keep their values.

#include "platform/internal/Comm.h"

#include "platform/internal/Kernel.h"

#include <cctype>
#include <string>
#include <vector>

namespace lcwin {

namespace {

// Goes through unsigned char because tolower is undefined for negative values, which a plain char
// above 127 can be.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Takes decimal digits only: no sign, blank or point. Nine digits at most keep the value at
// 999999999 or below, so the DWORD sum cannot wrap. The target is written only on success.
bool ReadNumber(const std::string& s, DWORD* value) {
    if (s.empty() || s.size() > 9)
        return false;
    DWORD v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<DWORD>(c - '0');
    }
    *value = v;
    return true;
}

// Refuses 0 and turns the listed short forms into full rates: "96" gives 9600 and "19" gives
// 19200. Any other number passes as it stands, so "9600" stays 9600 and "110" stays 110.
bool ReadBaud(const std::string& s, DWORD* rate) {
    DWORD v = 0;
    if (!ReadNumber(s, &v) || v == 0)
        return false;
    // The two-digit abbreviations of the mode command.
    switch (v) {
    case 11:
        v = 110;
        break;
    case 15:
        v = 150;
        break;
    case 30:
        v = 300;
        break;
    case 60:
        v = 600;
        break;
    case 12:
        v = 1200;
        break;
    case 24:
        v = 2400;
        break;
    case 48:
        v = 4800;
        break;
    case 96:
        v = 9600;
        break;
    case 19:
        v = 19200;
        break;
    default:
        break;
    }
    *rate = v;
    return true;
}

// Knows lower-case letters only; BuildCommDCBA has lowered the whole text before it gets here. A
// full word such as "none" fails the length check.
bool ReadParity(const std::string& s, DCB* dcb) {
    if (s.size() != 1)
        return false;
    switch (s[0]) {
    case 'n':
        dcb->Parity = NOPARITY;
        return true;
    case 'o':
        dcb->Parity = ODDPARITY;
        return true;
    case 'e':
        dcb->Parity = EVENPARITY;
        return true;
    case 'm':
        dcb->Parity = MARKPARITY;
        return true;
    case 's':
        dcb->Parity = SPACEPARITY;
        return true;
    default:
        return false;
    }
}

// The range check comes before the cast, so the value always fits the BYTE.
bool ReadData(const std::string& s, DCB* dcb) {
    DWORD v = 0;
    if (!ReadNumber(s, &v) || v < 5 || v > 8)
        return false;
    dcb->ByteSize = static_cast<BYTE>(v);
    return true;
}

// Compares text rather than a number because 1.5 is a valid choice; a spelling such as "1.0" is
// refused.
bool ReadStop(const std::string& s, DCB* dcb) {
    if (s == "1")
        dcb->StopBits = ONESTOPBIT;
    else if (s == "1.5")
        dcb->StopBits = ONE5STOPBITS;
    else if (s == "2")
        dcb->StopBits = TWOSTOPBITS;
    else
        return false;
    return true;
}

// On any other word the target keeps its value and the caller refuses the text.
bool ReadOnOff(const std::string& s, bool* on) {
    if (s == "on")
        *on = true;
    else if (s == "off")
        *on = false;
    else
        return false;
    return true;
}

// Applies one key=value word to the block. False means an unknown key or a value that key does not
// take, and either one makes BuildCommDCBA drop the whole text. Since words are applied one after
// another, a key given twice ends with its last value.
bool ReadKeyValue(const std::string& key, const std::string& value, DCB* dcb,
                  COMMTIMEOUTS* /*unused*/) {
    bool on = false;
    if (key == "baud") {
        DWORD rate = 0;
        if (!ReadBaud(value, &rate))
            return false;
        dcb->BaudRate = rate;
        return true;
    }
    if (key == "parity")
        return ReadParity(value, dcb);
    if (key == "data")
        return ReadData(value, dcb);
    if (key == "stop")
        return ReadStop(value, dcb);
    if (key == "to")
        return ReadOnOff(value, &on); // infinite time-out: the block has no member for it
    // One switch sets XON/XOFF for both directions, sending and receiving.
    if (key == "xon") {
        if (!ReadOnOff(value, &on))
            return false;
        dcb->fOutX = on;
        dcb->fInX = on;
        return true;
    }
    if (key == "odsr") {
        if (!ReadOnOff(value, &on))
            return false;
        dcb->fOutxDsrFlow = on;
        return true;
    }
    if (key == "octs") {
        if (!ReadOnOff(value, &on))
            return false;
        dcb->fOutxCtsFlow = on;
        return true;
    }
    if (key == "idsr") {
        if (!ReadOnOff(value, &on))
            return false;
        dcb->fDsrSensitivity = on;
        return true;
    }
    if (key == "dtr") {
        // "hs" is tested first because ReadOnOff knows only "on" and "off"; the rts branch does
        // the same with "hs" and "tg".
        if (value == "hs")
            dcb->fDtrControl = DTR_CONTROL_HANDSHAKE;
        else if (ReadOnOff(value, &on))
            dcb->fDtrControl = on ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        else
            return false;
        return true;
    }
    if (key == "rts") {
        if (value == "hs")
            dcb->fRtsControl = RTS_CONTROL_HANDSHAKE;
        else if (value == "tg")
            dcb->fRtsControl = RTS_CONTROL_TOGGLE;
        else if (ReadOnOff(value, &on))
            dcb->fRtsControl = on ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        else
            return false;
        return true;
    }
    return false;
}

// Keeps empty parts, since a field's position carries its meaning: "9600,,8" gives "9600", "" and
// "8". The last part is added even when empty, so the result has at least one element.
std::vector<std::string> Split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == separator) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

// A text of blanks only comes back empty: the first loop moves a up to b, and the second then has
// nothing to do.
std::string Trim(const std::string& s) {
    size_t a = 0;
    size_t b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Reads the fields by position: rate, parity, data bits, stop bits, flow control. It writes to the
// block as it goes, so after a failure the block may be half changed; the caller passes a working
// copy for that reason.
bool ReadOldForm(std::string text, DCB* dcb) {
    // An optional device name in front: "COM1: 9600,n,8,1".
    const size_t colon = text.find(':');
    // Whatever stands before the first colon is dropped without being looked at; the port number
    // there plays no part in the result.
    if (colon != std::string::npos)
        text = text.substr(colon + 1);
    const std::vector<std::string> parts = Split(text, ',');
    if (parts.empty() || parts.size() > 5)
        return false;
    DWORD rate = 0;
    // The rate is the one field that must be there: an empty first field fails in ReadNumber.
    if (!ReadBaud(Trim(parts[0]), &rate))
        return false;
    dcb->BaudRate = rate;
    // An empty field is skipped and its member keeps its value: "9600,,8" sets the rate and the
    // data bits and leaves the parity alone.
    if (parts.size() > 1 && !Trim(parts[1]).empty() && !ReadParity(Trim(parts[1]), dcb))
        return false;
    if (parts.size() > 2 && !Trim(parts[2]).empty() && !ReadData(Trim(parts[2]), dcb))
        return false;
    if (parts.size() > 3 && !Trim(parts[3]).empty() && !ReadStop(Trim(parts[3]), dcb))
        return false;
    // "x" chooses XON/XOFF and "p" the hardware handshake, and each turns the other's output
    // control by XON/XOFF or CTS off. With no fifth field, or an empty one, the flow control
    // members stay as they were.
    if (parts.size() > 4) {
        const std::string flow = Trim(parts[4]);
        if (flow == "x") {
            dcb->fOutX = 1;
            dcb->fInX = 1;
            dcb->fOutxCtsFlow = 0;
            dcb->fRtsControl = RTS_CONTROL_ENABLE;
        } else if (flow == "p") {
            dcb->fOutX = 0;
            dcb->fInX = 0;
            dcb->fOutxCtsFlow = 1;
            dcb->fOutxDsrFlow = 1;
            dcb->fDtrControl = DTR_CONTROL_HANDSHAKE;
            dcb->fRtsControl = RTS_CONTROL_HANDSHAKE;
        } else if (!flow.empty()) {
            return false;
        }
    }
    return true;
}

} // namespace

// Returns FALSE with ERROR_INVALID_PARAMETER for a null argument, a blank text or one that cannot
// be read in full. On success the last error is left untouched.
BOOL BuildCommDCBA(const char* mode, DCB* dcb) {
    if (!mode || !dcb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Must follow the null check, as a std::string is built from mode here. Lowering once lets all
    // the readers compare with lower-case words only.
    const std::string text = Lower(Trim(mode));
    if (text.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Parse into a copy so that a bad text leaves the caller's block as it was.
    DCB result = *dcb;
    bool ok;
    // A single '=' anywhere selects the keyword form; without one the text is read by position.
    if (text.find('=') != std::string::npos) {
        ok = true;
        std::string word;
        std::vector<std::string> words;
        // Words end at white space, so no blank may stand around the '=': "baud = 9600" splits
        // into "baud", "=" and "9600", and the first of them is already refused.
        for (char c : text) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (!word.empty())
                    words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        // The last word has no blank after it, so the loop has not stored it yet.
        if (!word.empty())
            words.push_back(word);
        for (const std::string& w : words) {
            const size_t eq = w.find('=');
            // A word needs a '=' with a key in front. An empty value gets through here and is
            // refused by the reader of its key.
            if (eq == std::string::npos || eq == 0 ||
                !ReadKeyValue(w.substr(0, eq), w.substr(eq + 1), &result, nullptr)) {
                ok = false;
                break;
            }
        }
    } else {
        ok = ReadOldForm(text, &result);
    }
    if (!ok) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // These two members are set whatever the text says, and only once all of it has been accepted.
    result.DCBlength = sizeof(DCB);
    result.fBinary = 1;
    *dcb = result;
    return TRUE;
}

} // namespace lcwin
