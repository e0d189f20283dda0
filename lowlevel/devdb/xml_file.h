// Reading the XML files of the device database with TinyXML.
#pragma once

#include <string>
#include <vector>

#include <tinyxml.h>

#include "lowlevel/devdb/device.h"

// Largest XML file the database reads; its files are a few kilobytes.
inline constexpr long XML_FILE_MAX = 1L << 20;

// Read the file at `path` into `text`. 0 when it cannot be read, is larger than
// XML_FILE_MAX, holds a NUL, or has more markup than the parser may nest safely.
// A UTF-8 character cut off at the very end is dropped (xml_dropCutEnd).
int xml_readFile(const char* path, std::string& text);

// TinyXML steps over a UTF-8 character by the length its first byte announces,
// without looking for the end of the text on the way: a multi-byte character
// cut off at the end would carry it past the end of its buffer. Drop such a
// character. It can only follow the last markup or end a file that was cut
// short (which does not parse either way), so no text the parser keeps changes.
void xml_dropCutEnd(std::string& text);

// For a text the parser reads as UTF-8 throughout: the first byte of every
// multi-byte character that is cut short (by the end of the text or by a byte
// that cannot continue it) becomes '?'. The parser's steps then never pass a
// byte of markup or the end of the text.
void xml_wholeCharacters(std::string& text);

// Parse the file at `path` into `doc`. 0 when it cannot be read, is larger than
// XML_FILE_MAX, has more markup than the parser may nest safely, or does not parse.
int xml_loadFile(TiXmlDocument& doc, const char* path);

// Text of the element's first child when that child is a text node, else null.
const char* xml_text(const TiXmlElement* element);

// 1 when the attribute `name` of `element` equals "true".
int xml_isTrue(const TiXmlElement* element, const char* name);

// Number attribute: 0 when missing or unreadable.
uint32_t xml_numberAttribute(const TiXmlElement* element, const char* name);

// The first child element named `first` of `parent` and every element after it,
// whatever its name (the list form of the database's files).
std::vector<const TiXmlElement*> xml_listFrom(const TiXmlElement* parent, const char* first);

// Memory blocks of `parent` (first `Block` and every element after it).
std::vector<mem_block> xml_readBlocks(const TiXmlElement* parent);

// Copy `text` into `out` (size bytes), replacing every `token` by `value` and
// every '\' by '/'. 0 when the text is null or the result does not fit.
int xml_expandPath(const char* text, const char* token, const char* value, char* out, size_t size);
