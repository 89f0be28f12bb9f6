// The spreadsheet's C interface for add-ins, as far as this add-in uses it: the XLOPER12
// value layout, its type and error codes, the function numbers we call and the callback
// through which every call reaches the host. Written from the published description of
// the interface; the layout is fixed by the host, so sizes are checked at compile time.
// Only the add-in calls the host, but the layout is plain data and compiles on Linux too,
// so that the conversions are tested in the ordinary test suite.
#pragma once

#include <cstddef>
#include <cstdint>

namespace calyndra::platform::xl {

using Row = std::int32_t;
using Column = std::int32_t;
// UTF-16 code units: the same size as Windows' wchar_t, and also 16 bits on Linux.
using Char = char16_t;

// Value kinds (the xltype field). Only one kind bit is set; the memory bits below may be
// or-ed in on values the host or the add-in must free.
enum : std::uint32_t {
    kTypeNum = 0x0001,
    kTypeStr = 0x0002,
    kTypeBool = 0x0004,
    kTypeRef = 0x0008,
    kTypeErr = 0x0010,
    kTypeFlow = 0x0020,
    kTypeMulti = 0x0040,
    kTypeMissing = 0x0080,
    kTypeNil = 0x0100,
    kTypeSRef = 0x0400,
    kTypeInt = 0x0800,
    kBitXLFree = 0x1000,   // the host owns the memory: give it back with kFree
    kBitDLLFree = 0x4000,  // the add-in owns the memory: the host calls xlAutoFree12
    kTypeBigData = kTypeStr | kTypeInt,
};

// Error values (the err field).
enum : int {
    kErrNull = 0,
    kErrDiv0 = 7,
    kErrValue = 15,
    kErrRef = 23,
    kErrName = 29,
    kErrNum = 36,
    kErrNA = 42,
    kErrGettingData = 43,
};

// Function numbers. Commands carry 0x8000, the interface's own services 0x4000.
enum : int {
    kCommandBit = 0x8000,
    kSpecialBit = 0x4000,
    kFree = 0 | kSpecialBit,
    kAbort = 6 | kSpecialBit,      // has the user pressed Esc? (without an argument the break is kept)
    kGetName = 9 | kSpecialBit,    // the add-in's own file path
    kCaller = 89,                  // xlfCaller
    kRegister = 149,               // xlfRegister
    kUnregister = 201,             // xlfUnregister
    kMessage = 122 | kCommandBit,  // xlcMessage: set or clear the status bar
};

// Return codes of a callback.
enum : int {
    kRetSuccess = 0,
    kRetAbort = 1,
    kRetInvXlfn = 2,
    kRetInvCount = 4,
    kRetInvXloper = 8,
    kRetStackOvfl = 16,
    kRetFailed = 32,
    kRetUncalced = 64,
};

// The most arguments one callback takes.
inline constexpr int kMaxArguments = 255;
// The longest counted text.
inline constexpr int kMaxTextLength = 32767;

struct Ref {
    Row rowFirst;
    Row rowLast;
    Column columnFirst;
    Column columnLast;
};

struct MultiRef {
    std::uint16_t count;
    Ref refs[1];
};

struct Oper12 {
    // 8 as in the host's layout; 32-bit Linux would align the double to 4 bytes.
    union alignas(8) Value {
        double num;
        Char* str;  // str[0] holds the length; the text follows, not terminated
        int xbool;
        int err;
        int w;
        struct {
            std::uint16_t count;
            Ref ref;
        } sref;
        struct {
            MultiRef* multiRef;
            std::uintptr_t sheetId;
        } mref;
        struct {
            Oper12* elements;  // row-major
            Row rows;
            Column columns;
        } array;
        struct {
            union {
                int level;
                int tbctrl;
                std::uintptr_t sheetId;
            } valflow;
            Row row;
            Column column;
            std::uint8_t xlflow;
        } flow;
        struct {
            union {
                std::uint8_t* data;
                void* handle;
            } h;
            std::int32_t size;  // a Windows long
        } bigdata;
    } val;
    std::uint32_t xltype;
};

// The host's compiler aligns the double to 8 bytes on 32-bit Windows too, so both word
// sizes give the value 24 bytes (the flow member on 64-bit, the padded 20-byte sref on
// 32-bit) and the kind at offset 24.
static_assert(sizeof(Oper12) == 32 && offsetof(Oper12, xltype) == 24, "XLOPER12 layout");

#if defined(_WIN32)
#define CALYNDRA_XL_CALL __stdcall
#else
#define CALYNDRA_XL_CALL
#endif

// The host's entry point, exported by the host's executable under this name.
using CallbackFunction = int(CALYNDRA_XL_CALL*)(int function, int count, Oper12** arguments, Oper12* result);
inline constexpr const char* kCallbackName = "MdCallBack12";

// The kind of a value without its memory bits.
inline std::uint32_t baseType(const Oper12& value) { return value.xltype & ~(kBitXLFree | kBitDLLFree); }

}  // namespace calyndra::platform::xl
