// How deep the XML parser nests on a text, and how many attributes it gathers
// on one element, found without parsing the text.
#pragma once

#include <cstddef>

struct xml_shape {
  size_t depth;       // the deepest element the parse makes, a top-level one counting 1
  size_t attributes;  // the most attributes the parse gives one element
};

// The shape of the document TinyXML's parse builds from `text` (read up to its
// first NUL, as UTF-8). The walk takes the text apart as that parser's
// tokeniser does (names, attribute values in quotes or without, character
// references that reach to the next ';' wherever it is, comments, CDATA
// sections, declarations, unknown markup up to the next '>', end tags that
// must repeat the name exactly, a repeated attribute) and stops where the
// parse stops with an error, so it answers the parse's own figures, in linear
// time and without recursion.
xml_shape xml_parseShape(const char* text);
