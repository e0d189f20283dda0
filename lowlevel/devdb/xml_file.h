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
int xml_readFile(const char* path, std::string& text);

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
