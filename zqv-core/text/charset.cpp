/*
 * Turns bytes of a named or unknown encoding into UTF-8, with ICU converting and uchardet
 * guessing. decode_text_bytes settles what it can from a byte order mark or UTF-8 validity;
 * failing that, it takes a name from guess_charset and hands it to decode_charset, which converts
 * by way of a UTF-16 buffer.
 */
#include "zqv-core/text/charset.hpp"

#include <uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <memory>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::text {
namespace {

// Every bad sequence becomes U+FFFD (ICU's own substitution can give U+001A).
void replace_bad(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                 UErrorCode* status) {
  // The higher reasons are ICU's reset, close and clone notices, which bring no bytes to replace.
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kReplacement[] = {0xFFFD};
  *status = U_ZERO_ERROR;
  // ICU enters the callback with the error set and this call writes nothing while it stands, hence
  // the reset before it.
  ucnv_cbToUWriteUChars(args, kReplacement, 1, 0, status);
}

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// uchardet's names in upper case, where the WHATWG label differs.
struct Name {
  std::string_view detector;
  std::string_view whatwg;
};
// decode_text_bytes guesses only for bytes that aren't valid UTF-8, so an answer of ASCII or UTF-8
// can't be right and falls to windows-1252.
constexpr std::array kNames{
    Name{"ISO-8859-1", "windows-1252"},
    Name{"WINDOWS-1252", "windows-1252"},
    Name{"ASCII", "windows-1252"},
    Name{"UTF-8", "windows-1252"},
    Name{"SHIFT_JIS", "Shift_JIS"},
    Name{"EUC-JP", "EUC-JP"},
    Name{"ISO-2022-JP", "ISO-2022-JP"},
    Name{"EUC-KR", "EUC-KR"},
    Name{"UHC", "EUC-KR"},
    Name{"GB18030", "gb18030"},
    Name{"BIG5", "Big5"},
    Name{"EUC-TW", "Big5"},
    Name{"KOI8-R", "KOI8-R"},
    Name{"MAC-CYRILLIC", "x-mac-cyrillic"},
    Name{"IBM866", "IBM866"},
    Name{"TIS-620", "windows-874"},
    Name{"ISO-8859-9", "windows-1254"},
    Name{"ISO-8859-11", "windows-874"},
};

}  // namespace

std::string decode_charset(std::string_view bytes, std::string_view encoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> conv(ucnv_open(std::string(encoding).c_str(), &status));
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    conv.reset(ucnv_open("windows-1252", &status));
    if (U_FAILURE(status)) return to_valid_utf8(bytes);
  }
  ucnv_setToUCallBack(conv.get(), replace_bad, nullptr, nullptr, nullptr, &status);
  // Only a first size: 3 bytes get 22 units, and empty input still gets 16.
  std::u16string units(bytes.size() * 2 + 16, u'\0');
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  std::size_t written = 0;
  for (;;) {
    UChar* target = reinterpret_cast<UChar*>(units.data()) + written;
    UChar* target_end = reinterpret_cast<UChar*>(units.data()) + units.size();
    status = U_ZERO_ERROR;
    // `true` says that no input follows, so a sequence cut off at the end reaches the callback
    // instead of waiting in the converter. On overflow, `source` and the converter keep their
    // place for the next round, while the target pointers are worked out anew because resize may
    // move the units.
    ucnv_toUnicode(conv.get(), &target, target_end, &source, source_end, nullptr, true, &status);
    written = static_cast<std::size_t>(target - reinterpret_cast<UChar*>(units.data()));
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    units.resize(units.size() * 2);
  }
  units.resize(written);
  return *utf16_to_utf8(units);
}

std::string guess_charset(std::string_view bytes) {
  uchardet_t detector = uchardet_new();
  std::string name;
  if (uchardet_handle_data(detector, bytes.data(), bytes.size()) == 0) {
    uchardet_data_end(detector);
    if (const char* found = uchardet_get_charset(detector)) name = found;
  }
  uchardet_delete(detector);
  if (name.empty()) return "windows-1252";
  const std::string key = ascii_upper(name);
  for (const Name& n : kNames)
    if (key == n.detector) return std::string(n.whatwg);
  // For code pages the table lacks: "WINDOWS-1251" becomes "windows-1251".
  if (key.starts_with("WINDOWS-")) return "windows-" + key.substr(8);
  return name;
}

DecodedText decode_text_bytes(std::string_view bytes) {
  // Tested before plain validity, since the mark is itself valid UTF-8 and would stay in the text
  // as U+FEFF.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
    return {to_valid_utf8(bytes.substr(3)), "UTF-8", false};
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
    return {decode_charset(bytes.substr(2), "UTF-16LE"), "UTF-16LE", false};
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
    return {decode_charset(bytes.substr(2), "UTF-16BE"), "UTF-16BE", false};
  if (is_valid_utf8(bytes)) return {std::string(bytes), "UTF-8", false};
  std::string encoding = guess_charset(bytes);
  return {decode_charset(bytes, encoding), encoding, true};
}

}  // namespace zqv::text
