/*
 * Checks the XML tree parser on string literals and the zip package reader on archives written to
 * a temporary directory. The XML tests compare the tree's names, attributes and text, or the error
 * message that error_of returns. The zip test writes its package first, then opens it and follows
 * relationships from the package root down to a part. Expected messages are compared whole where
 * the wording is fixed, and by their opening where a detail follows in brackets.
 */
#include "zqv-docs/detail/xml.hpp"

#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-docs/detail/zip.hpp"
#include "zqv-docs/tests/zip_fixture.hpp"

namespace zqv::docs {
namespace {

// Gives "(ok)" on success, so accepted and refused input can be checked with the same comparison.
std::string error_of(std::string_view xml) {
  Result<XmlElement> r = parse_xml(xml);
  return r ? "(ok)" : r.error().message();
}

TEST(Xml, TreeNamesTextAndAttributes) {
  // Element names lose the prefix up to the first colon, so a:b:c is found as b:c, while
  // attributes keep theirs: id, r:id and x:y:id stay distinct. The valueless "bad" is tolerated.
  // The undeclared &nbsp; stays as written in an attribute but leaves nothing in text, where only
  // the spaces around it remain.
  Result<XmlElement> root = parse_xml(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY e \"v\">]><w:doc xmlns:w=\"u\">\n  <p:sp/>"
      "<w:t id=\"1\" r:id=\"2\" bad x:y:id=\"3\" v=\"&nbsp;\" a=\"&amp;\">Tom &amp; Jerry<!-- a -- b -->&#65;&#x42; "
      "&nbsp; "
      "<![CDATA[<raw>]]></w:t ><a:b:c/></w:doc>");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->name, "doc");
  const XmlElement* sp = root->find("sp");
  ASSERT_NE(sp, nullptr);
  EXPECT_TRUE(sp->children.empty());
  const XmlElement* t = root->child("t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->attr("id"), "1");
  EXPECT_EQ(t->attr("r:id"), "2");
  EXPECT_EQ(t->attr("v"), "&nbsp;");
  EXPECT_EQ(t->attr("a"), "&");
  // The text on both sides of the comment and the CDATA section form a single child.
  ASSERT_EQ(t->children.size(), 1u);
  EXPECT_EQ(t->text(), "Tom & JerryAB  <raw>");
  EXPECT_NE(root->find("b:c"), nullptr);
  // find starts with the element itself, so the root finds its own name.
  EXPECT_EQ(root->find("doc"), &*root);
  EXPECT_EQ(root->text(), "\n  Tom & JerryAB  <raw>");
  EXPECT_EQ(root->find_all("t").size(), 1u);
}

TEST(Xml, DamageAndDepth) {
  // 256 levels are accepted; the <b> wrapped round them below makes 257 and is refused.
  std::string deep;
  for (int i = 0; i < 256; ++i) deep += "<a>";
  for (int i = 0; i < 256; ++i) deep += "</a>";
  EXPECT_EQ(error_of(deep), "(ok)");
  EXPECT_EQ(error_of("<b>" + deep + "</b>"), "the file is nested too deeply to read");
  EXPECT_EQ(error_of(""), "the file's XML is damaged (no root element)");
  EXPECT_EQ(error_of("<a>"), "the file's XML is damaged (unclosed tags)");
  EXPECT_EQ(error_of("<a></a></a>"), "the file's XML is damaged (unbalanced tags)");
  EXPECT_TRUE(error_of("<a></b>").starts_with("the file's XML is damaged ("));
  EXPECT_TRUE(error_of("<a>Tom & Jerry</a>").starts_with("the file's XML is damaged ("));
  // U+D800 is half of a surrogate pair, which XML doesn't allow as a character, and the byte 0xFF
  // can't occur in UTF-8.
  EXPECT_TRUE(error_of("<a>&#xD800;</a>").starts_with("the file's XML is damaged ("));
  EXPECT_TRUE(error_of("<a>\xFF</a>").starts_with("the file's XML is damaged ("));
}

TEST(Zip, MembersAndRelationships) {
  zqv::test::TempDir dir;
  ASSERT_TRUE(test::make_zip(
      dir / "p.zip",
      {{"_rels/.rels",
        R"(<Relationships><Relationship Id="r1" Type="http://x/officeDocument" Target="ppt/presentation.xml"/>)"
        R"(<Relationship Id="r2" Type="http://x/hyperlink" Target="http://e" TargetMode="External"/>)"
        R"(<Relationship Type="http://x/none" Target="a"/></Relationships>)"},
       {"ppt/_rels/presentation.xml.rels",
        R"(<Relationships><Relationship Id="s" Type="t/slide" Target="./slides//slide2.xml"/>)"
        R"(<Relationship Id="u" Type="t/up" Target="../../x.xml"/></Relationships>)"},
       {"ppt/presentation.xml", "<p/>"}}));
  Result<ZipPackage> zip = ZipPackage::open(dir / "p.zip");
  ASSERT_TRUE(zip);
  EXPECT_TRUE(zip->has("ppt/presentation.xml"));
  EXPECT_FALSE(zip->has("PPT/presentation.xml"));
  Result<std::vector<Relationship>> top = zip->relationships("");
  // Of three entries one is left: the external one and the one without an Id are dropped.
  ASSERT_TRUE(top && top->size() == 1u);
  EXPECT_EQ((*top)[0].kind, "officeDocument");
  EXPECT_EQ((*top)[0].target, "ppt/presentation.xml");
  Result<std::vector<Relationship>> inner = zip->relationships("ppt/presentation.xml");
  ASSERT_TRUE(inner && inner->size() == 2u);
  // Targets resolve against the part's own folder, ppt. "." and the doubled slash vanish, and ".."
  // stops at the package root, so ../../x.xml gives x.xml.
  EXPECT_EQ((*inner)[0].target, "ppt/slides/slide2.xml");
  EXPECT_EQ((*inner)[1].target, "x.xml");
  // A part without a .rels member has an empty list, not an error.
  EXPECT_EQ(zip->relationships("none.xml")->size(), 0u);
  EXPECT_EQ(resolve_part_target("ppt/slides", "/ppt/media/image1.png"), "ppt/media/image1.png");
  // A missing member is a success that holds no value, which keeps it apart from damaged XML.
  EXPECT_EQ(zip->read_xml("missing.xml")->has_value(), false);
  zqv::test::put(dir / "bad.zip", "PK\x03\x04 not really");
  EXPECT_TRUE(ZipPackage::open(dir / "bad.zip")
                  .error()
                  .message()
                  .starts_with("the file is damaged: not a readable zip package ("));
}

}  // namespace
}  // namespace zqv::docs
