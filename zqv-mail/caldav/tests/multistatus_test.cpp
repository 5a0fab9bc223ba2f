/*
 * Runs the XML reader and the multistatus functions on literal documents, without a client or
 * network. The first two tests cover parsing alone; the others feed parsed documents to
 * read_multistatus and its readers, and parse the request bodies back to see that they are
 * well-formed.
 */
#include <gtest/gtest.h>

#include "zqv-mail/caldav/multistatus.hpp"

namespace zqv::mail::caldav {
namespace {

TEST(Xml, ReadsNamespacesAndRefusesDoctype) {
  // The two elements get their namespaces in different ways, one by prefix and one by a default
  // declaration, and both must be found by namespace and local name.
  auto doc = xml::parse(
      R"(<?xml version="1.0"?><x:a xmlns:x="DAV:"><b xmlns="urn:ietf:params:xml:ns:caldav">t&amp;u</b></x:a>)");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_TRUE(doc->is(xml::kDav, "a"));
  ASSERT_NE(doc->child(xml::kCaldav, "b"), nullptr);
  EXPECT_EQ(doc->child(xml::kCaldav, "b")->text, "t&u");

  // The document is refused for its DOCTYPE, so the entity declared there is never expanded.
  auto bomb = xml::parse(R"(<?xml version="1.0"?><!DOCTYPE a [<!ENTITY e "xx">]><a>&e;</a>)");
  ASSERT_FALSE(bomb);
  EXPECT_NE(bomb.error().message().find("DOCTYPE"), std::string::npos);

  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<a>";
  EXPECT_FALSE(xml::parse(deep));
  EXPECT_FALSE(xml::parse("<a><b></a>"));
  EXPECT_FALSE(xml::parse(""));
}

TEST(Xml, FedInPiecesReadsLikeWhole) {
  const std::string text =
      R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/x</d:href></d:response></d:multistatus>)";
  xml::Reader reader;
  // Feeding one byte at a time splits tags, attribute values and namespace addresses across calls,
  // so the reader has to carry its state from one feed to the next.
  for (char c : text) ASSERT_TRUE(reader.feed(std::string_view(&c, 1)));
  auto doc = reader.finish();
  ASSERT_TRUE(doc);
  std::vector<const xml::Element*> hrefs;
  doc->find_all(xml::kDav, "href", hrefs);
  ASSERT_EQ(hrefs.size(), 1u);
  EXPECT_EQ(hrefs[0]->text, "/x");
}

// Three kinds of response: a plain collection, a calendar whose properties are split between a 200
// and a 404 propstat, and an object with only a status of its own.
constexpr const char* kListing = R"(<?xml version="1.0"?>
<multistatus xmlns="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
 <response><href>/dav/me%40example.com/</href>
  <propstat><prop><resourcetype><collection/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat>
 </response>
 <response><href> /dav/me%40example.com/work/ </href>
  <propstat><prop><resourcetype><collection/><C:calendar/></resourcetype><getetag>"1"</getetag></prop>
   <status>HTTP/1.1 200 OK</status></propstat>
  <propstat><prop><displayname/></prop><status>HTTP/1.1 404 Not Found</status></propstat>
 </response>
 <response><href>/dav/gone.ics</href><status>HTTP/1.1 404 Not Found</status></response>
</multistatus>)";

TEST(Multistatus, ReadsCalendarsHrefsAndStatuses) {
  auto doc = xml::parse(kListing);
  ASSERT_TRUE(doc);
  auto responses = read_multistatus(*doc);
  ASSERT_TRUE(responses);
  ASSERT_EQ(responses->size(), 3u);
  EXPECT_FALSE(is_calendar((*responses)[0]));
  EXPECT_TRUE(is_calendar((*responses)[1]));
  // The spaces around the href are trimmed, but "%40" stays encoded.
  EXPECT_EQ((*responses)[1].href, "/dav/me%40example.com/work/");
  // The displayname sits in the 404 propstat, which read_multistatus leaves out, so there is no
  // name to find.
  EXPECT_EQ(display_name((*responses)[1]), std::nullopt);
  EXPECT_EQ((*responses)[2].status, 404);

  auto fetched = fetched_objects(*responses);
  // The 404 response stays in the result, with no data, so the count is still three.
  ASSERT_EQ(fetched.size(), 3u);
  EXPECT_FALSE(fetched[2].data);

  // The namespace is right but the root element is not a multistatus, which is enough for an
  // error.
  auto wrong = xml::parse("<a xmlns='DAV:'/>");
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(read_multistatus(*wrong));
}

TEST(Multistatus, PrincipalAndHomeSetHrefs) {
  // The propstat has no status element and is therefore read as successful. One home set is a full
  // URL and the other a bare path; hrefs_in returns both unchanged and in order.
  auto doc = xml::parse(R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:response>
    <d:href>/</d:href><d:propstat><d:prop>
      <d:current-user-principal><d:href>/p/me/</d:href></d:current-user-principal>
      <c:calendar-home-set><d:href>https://p5.example.com/home/</d:href><d:href>/home2/</d:href></c:calendar-home-set>
      <d:displayname>Work &amp; life</d:displayname>
    </d:prop></d:propstat></d:response></d:multistatus>)");
  ASSERT_TRUE(doc);
  auto r = read_multistatus(*doc);
  ASSERT_TRUE(r);
  EXPECT_EQ(href_in((*r)[0], xml::kDav, "current-user-principal"), "/p/me/");
  EXPECT_EQ(hrefs_in((*r)[0], xml::kCaldav, "calendar-home-set"),
            (std::vector<std::string>{"https://p5.example.com/home/", "/home2/"}));
  EXPECT_EQ(display_name((*r)[0]), "Work & life");
}

TEST(Multistatus, RequestBodiesEscapeAndParse) {
  auto q = xml::parse(event_query_request("20240101T000000Z", "20240201T000000Z"));
  ASSERT_TRUE(q);
  std::vector<const xml::Element*> ranges;
  q->find_all(xml::kCaldav, "time-range", ranges);
  EXPECT_EQ(ranges.size(), 1u);
  // The ampersand must survive the round trip: it is escaped in the body and parses back to the
  // same href.
  auto m = xml::parse(multiget_request({"/a&b.ics", "/c.ics"}));
  ASSERT_TRUE(m);
  std::vector<const xml::Element*> hrefs;
  m->find_all(xml::kDav, "href", hrefs);
  ASSERT_EQ(hrefs.size(), 2u);
  EXPECT_EQ(hrefs[0]->text, "/a&b.ics");
  EXPECT_EQ(status_of_line("HTTP/1.1 207 Multi-Status"), 207);
  EXPECT_EQ(status_of_line("garbage"), std::nullopt);
}

}  // namespace
}  // namespace zqv::mail::caldav
