// The partner plug-in's one exception type: a UTF-16 message text.
#pragma once

#include <string>

class CICEException {
 public:
  explicit CICEException(std::u16string text) : m_sText(std::move(text)) {}
  virtual ~CICEException() = default;
  virtual const char16_t* GetText() const { return m_sText.c_str(); }

 private:
  std::u16string m_sText;
};

// Widen an ASCII text.
std::u16string ice_widen(const std::string& text);
// The message as UTF-8 (it is ASCII throughout the plug-in).
std::string ice_text(const CICEException& e);

// Throw a CICEException with a printf-formatted ASCII text of at most `limit`
// characters.
[[noreturn]] void ice_throw(const char* text);
[[noreturn]] void ice_throwf(size_t limit, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Decode a UTF-8 text (a file path) into UTF-16.
std::u16string ice_from_utf8(const std::string& text);
