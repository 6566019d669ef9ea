/*
 * Pins the text forms of KelvoError that other code or users may see: display text is a prefix for
 * the kind plus the message, the JSON form is that text as one quoted string, and the debug form
 * is the kind's name around the bare message. The order of the ErrorKind values is fixed as well.
 */
#include "error/error.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(KelvoError, DisplayTextsCarryTheVariantPrefix) {
  struct Case {
    KelvoError error;
    const char* display;
  };
  const Case cases[] = {
      {KelvoError::image("bad"), "Image error: bad"},
      {KelvoError::io("No such file or directory"), "IO error: No such file or directory"},
      {KelvoError::database("UNIQUE constraint failed: projects.path"),
       "Database error: UNIQUE constraint failed: projects.path"},
      {KelvoError::json("missing field `versions`"), "JSON error: missing field `versions`"},
      {KelvoError::invalid_parameter("No input files provided"),
       "Invalid parameter: No input files provided"},
      {KelvoError::processing("Failed to load a.png: x"), "Processing error: Failed to load a.png: x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(KelvoError, JsonFormIsOneStringOfTheDisplayText) {
  EXPECT_EQ(KelvoError::invalid_parameter("No input files provided").to_json(),
            "\"Invalid parameter: No input files provided\"");
  // The quote and the line break come out as two-character escapes, so the result stays one valid
  // JSON string on a single line.
  EXPECT_EQ(KelvoError::processing("quote \" and\nnewline").to_json(),
            "\"Processing error: quote \\\" and\\nnewline\"");
}

TEST(KelvoError, DebugFormNamesTheVariant) {
  EXPECT_EQ(KelvoError::database("file is not a database").debug(), "Database(\"file is not a database\")");
  // Debug spells the kind "Io", while the display prefix is "IO error".
  EXPECT_EQ(KelvoError::io("x").debug(), "Io(\"x\")");
}

TEST(KelvoError, VariantsAreDeclaredInOrder) {
  // The chain of strict comparisons also proves the six values distinct; swapping two neighbours
  // breaks a link.
  EXPECT_LT(static_cast<int>(ErrorKind::Image), static_cast<int>(ErrorKind::Io));
  EXPECT_LT(static_cast<int>(ErrorKind::Io), static_cast<int>(ErrorKind::Database));
  EXPECT_LT(static_cast<int>(ErrorKind::Database), static_cast<int>(ErrorKind::Json));
  EXPECT_LT(static_cast<int>(ErrorKind::Json), static_cast<int>(ErrorKind::InvalidParameter));
  EXPECT_LT(static_cast<int>(ErrorKind::InvalidParameter), static_cast<int>(ErrorKind::Processing));
}

}  // namespace
}  // namespace kelvo
