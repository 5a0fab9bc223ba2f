/*
 * Checks both ends of the bridge between the page and the native shell. The C++ tests cover the
 * one-shot Reply, the JSON envelope its outcome is turned into, the reading of a request body,
 * event batches and the choice of links that open outside. The last test runs the generated page
 * script in Node against a fake window.fetch. The two halves have to agree on formats: the fake
 * answers with the same envelopes that reply_envelope is tested for, and its batches hold the same
 * pairs of strings as page_event_batch makes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-shell/bridge.hpp"

namespace zqv::shell {
namespace {

// Collects the outcomes of the replies it makes, in the order they are delivered. The callback
// holds `this`, so a Captured must outlive its replies and stay where it is while one is
// unanswered.
struct Captured {
  std::vector<Reply::Outcome> outcomes;
  Reply make() {
    return Reply([this](Reply::Outcome o) { outcomes.push_back(std::move(o)); });
  }
};

TEST(Reply, DeliversTheFirstCompletionOnly) {
  Captured c;
  {
    Reply r = c.make();
    EXPECT_FALSE(r.answered());
    r.ok(R"({"b":1,"a":2})");
    EXPECT_TRUE(r.answered());
    // Comes after the first answer, so it never reaches the callback. Leaving the scope adds
    // nothing either, as the reply is already answered.
    r.err("\"late\"");
  }
  ASSERT_EQ(c.outcomes.size(), 1u);
  EXPECT_EQ(c.outcomes[0].kind, Reply::Kind::value);
  EXPECT_EQ(c.outcomes[0].body, R"({"b":1,"a":2})");
}

TEST(Reply, AnswersAnErrorWhenDroppedOrOverwritten) {
  // Three outcomes arrive in this order: an error from the first scope's reply, destroyed
  // unanswered; an error for a's original call when the assignment overwrites it; and the value
  // from a.ok, which by then answers the call that came from b.
  Captured c;
  { Reply r = c.make(); }
  {
    Reply a = c.make();
    Reply b = c.make();
    a = std::move(b);  // a's own call must not be left waiting
    // A moved-from reply counts as answered, so destroying b adds no fourth outcome.
    EXPECT_TRUE(b.answered());
    a.ok("null");
  }
  ASSERT_EQ(c.outcomes.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(c.outcomes[i].kind, Reply::Kind::error);
    EXPECT_EQ(c.outcomes[i].body, Reply::kDroppedError);
  }
  EXPECT_EQ(c.outcomes[2].kind, Reply::Kind::value);
}

TEST(Reply, MovesAcrossThreadsAndCarriesBytes) {
  Captured c;
  Reply r = c.make();
  // The join orders the thread's push_back before the checks below, so outcomes needs no lock. The
  // explicit length keeps the leading zero byte, at which a plain C string would end.
  std::thread([r = std::move(r)]() mutable { r.ok_bytes(std::string("\0\x01\xff", 3)); }).join();
  ASSERT_EQ(c.outcomes.size(), 1u);
  EXPECT_EQ(c.outcomes[0].kind, Reply::Kind::bytes);
  EXPECT_EQ(c.outcomes[0].body, std::string("\0\x01\xff", 3));
}

TEST(ReplyEnvelope, WrapsTheJsonTextOrTheBytes) {
  using K = Reply::Kind;
  // The body is pasted in as it stands, with "z" still before "a", so it must already be valid
  // JSON text. Parsing and writing it again could change the key order.
  EXPECT_EQ(reply_envelope({K::value, R"({"z":1,"a":[]})"}), R"({"ok":true,"value":{"z":1,"a":[]}})");
  EXPECT_EQ(reply_envelope({K::error, R"("notDropped")"}), R"({"ok":false,"error":"notDropped"})");
  // Bytes travel as base64: 00 01 ff splits into the six-bit groups 0, 0, 7 and 63, which are A,
  // A, H and /.
  EXPECT_EQ(reply_envelope({K::bytes, std::string("\0\x01\xff", 3)}), R"({"ok":true,"bytes":"AAH/"})");
  EXPECT_EQ(reply_envelope({K::bytes, ""}), R"({"ok":true,"bytes":""})");
}

TEST(JsonString, EscapesAndRepairs) {
  EXPECT_EQ(json_string("a\"b\\c\n"), R"("a\"b\\c\n")");
  EXPECT_EQ(json_string("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(json_string(std::string("x\xff", 2)), "\"x\xef\xbf\xbd\"");  // invalid UTF-8 replaced
}

TEST(BridgeRequest, ReadsTheStringMembersOfAnObject) {
  // args is a string that itself holds JSON. Reading the request takes off one level of escaping
  // and leaves args_json as text; the number in "z" is ignored.
  std::optional<BridgeRequest> call = read_bridge_request(R"({"cmd":"a.b","args":"{\"x\":1}","token":"t","z":2})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->token, "t");
  EXPECT_EQ(call->command, "a.b");
  EXPECT_EQ(call->args_json, R"({"x":1})");
  EXPECT_EQ(call->open, "");
  // Members that aren't strings read as missing, as the page's own never are.
  std::optional<BridgeRequest> odd = read_bridge_request(R"({"token":7,"open":"https://x/","cmd":null})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->token, "");
  EXPECT_EQ(odd->open, "https://x/");
  EXPECT_EQ(odd->command, "");
  // A body that isn't a JSON object gives no request at all, whereas an object that lacks members
  // gives one with empty fields.
  for (const char* body : {"", "[]", "\"t\"", "{", "null"}) EXPECT_FALSE(read_bridge_request(body)) << body;
}

TEST(PageEventBatch, PairsOfStringsInOrder) {
  EXPECT_EQ(page_event_batch({}), "[]");
  // Each payload is JSON text carried inside a JSON string, so its quotes are escaped here and the
  // page parses it a second time. The pairs keep the order they were given in, with "b" before
  // "a".
  EXPECT_EQ(page_event_batch({{"b", R"({"k":"v"})"}, {"a", "1"}}), R"([["b","{\"k\":\"v\"}"],["a","1"]])");
  EXPECT_EQ(page_event_batch({{"x", std::string("\"\xff\"", 3)}}), "[[\"x\",\"\\\"\xef\xbf\xbd\\\"\"]]");
}

TEST(ExternalLink, OnlyTheFourSchemes) {
  struct Case {
    const char* url;
    bool external;
  };
  // The near misses pin the matching down: letter case doesn't matter, the scheme must end at its
  // colon, so httpsx fails, and https: with nothing after it isn't a link.
  const Case cases[] = {
      {"https://example.com", true}, {"HTTP://example.com", true},
      {"mailto:a@b.c", true},        {"tel:+123", true},
      {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"app://localhost/", false},   {"https:", false},
      {"httpsx://a", false},         {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_external_link(c.url), c.external) << c.url;
}

TEST(BridgeScript, EmbedsTheTokenAsAStringLiteral) {
  std::string script = bridge_script("ab\"12");
  // The quote inside the token must come out escaped, or it would end the literal early and the
  // rest of the token would be read as script.
  EXPECT_NE(script.find(R"(const token = "ab\"12";)"), std::string::npos);
}

// Runs the injected script in Node against a fake of the shell's bridge
// addresses and checks the page-side contract: invoke/listen, reply parsing,
// key order, bytes, refusals, and the one waiting events request.
TEST(BridgeScript, BehavesInAPage) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  test::TempDir dir;
  // Each temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before Node reads it.
  std::ofstream(dir / "bridge.js") << bridge_script("tok");
  // The fake fetch answers calls at once but parks events requests in a queue, so the test decides
  // when a batch arrives; tick() lets pending promise callbacks run in between. The first batch
  // also holds a payload that isn't JSON and meets a listener that throws, and neither may stop
  // the other deliveries. The bytes reply "AQL/" decodes to 1, 2 and 255. Uint8Array is handed in
  // from outside the vm context, since a buffer of the context's own type would fail the
  // instanceof ArrayBuffer check.
  std::ofstream(dir / "check.js") << R"JS(
const fs = require('fs'), vm = require('vm'), assert = require('assert');
const sent = [];
const replies = {
  echo: (m) => JSON.stringify({ ok: true, value: { z: 1, a: JSON.parse(m.args) } }),
  fail: () => '{"ok":false,"error":{"code":"internal","detail":"x"}}',
  bytes: () => '{"ok":true,"bytes":"AQL/"}',
  empty: () => '{"ok":true,"bytes":""}',
};
const opened = [];
class El { closest() { return this.anchor || null; } }
class A extends El { constructor(href, target) { super(); this.href = href; this.target = target; this.anchor = this; } }
const clickListeners = [];
const answer = (status, body) => Promise.resolve({ status, text: async () => body });
// The events requests the page has made, each answered by the test.
const eventRequests = [];
const window = {
  fetch(path, init) {
    assert.strictEqual(init.method, 'POST');
    const m = JSON.parse(init.body);
    if (path === '/.bridge/events') {
      return new Promise((resolve) => eventRequests.push({ m, resolve }));
    }
    assert.strictEqual(path, '/.bridge/call');
    if (m.open !== undefined) { opened.push(m); return answer(200, 'null'); }
    if (m.cmd === 'refused') return answer(403, 'forbidden');
    sent.push(m); return answer(200, replies[m.cmd](m));
  },
  addEventListener(type, fn) { if (type === 'click') clickListeners.push(fn); },
};
const tick = () => new Promise((resolve) => setImmediate(resolve));
const events = async (status, batch) => {
  await tick();
  const request = eventRequests.shift();
  assert.ok(request, 'an events request waits');
  assert.strictEqual(request.m.token, 'tok');
  request.resolve({ status, text: async () => JSON.stringify(batch) });
  await tick();
};
const ctx = vm.createContext({ window, JSON, Promise, Map, Set, Object, String, URL, atob, Uint8Array, Error, setTimeout,
                               Element: El, HTMLAnchorElement: A, console,
                               document: { baseURI: 'app://localhost/index.html' } });
vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'), ctx);
(async () => {
  const zqv = window.zqv;
  assert.ok(Object.isFrozen(zqv));
  const v = await zqv.invoke('echo', { y: 2, b: [1] });
  assert.deepStrictEqual(Object.keys(v), ['z', 'a']);
  assert.deepStrictEqual(Object.keys(v.a), ['y', 'b']);
  assert.strictEqual(sent[0].token, 'tok');
  assert.strictEqual(sent[0].args, '{"y":2,"b":[1]}');
  await zqv.invoke('echo');
  assert.strictEqual(sent[1].args, '{}');
  await assert.rejects(zqv.invoke('fail', {}), (e) => e.code === 'internal' && e.detail === 'x');
  const buf = await zqv.invoke('bytes', {});
  assert.ok(buf instanceof ArrayBuffer);
  assert.deepStrictEqual([...new Uint8Array(buf)], [1, 2, 255]);
  assert.strictEqual((await zqv.invoke('empty')).byteLength, 0);
  await assert.rejects(zqv.invoke('refused'), (e) => e.message === 'forbidden');
  const got = [];
  const off = zqv.listen('zqv://quick-ask', (p) => got.push(p));
  zqv.listen('zqv://quick-ask', () => { throw new Error('a bad listener'); });
  // The next events request already waits in the shell while a batch is handed out.
  const waitingMeanwhile = [];
  const offWatch = zqv.listen('other', () => waitingMeanwhile.push(eventRequests.length));
  await events(200, [['zqv://quick-ask', '"hello"'], ['other', '1'], ['zqv://quick-ask', 'not json']]);
  offWatch();
  assert.deepStrictEqual(waitingMeanwhile, [1]);
  off();
  await events(200, [['zqv://quick-ask', '"again"']]);
  assert.deepStrictEqual(got, ['hello']);
  zqv.listen('late', (p) => got.push(p));
  await events(200, [['late', '{"a":1}']]);
  assert.deepStrictEqual(got, ['hello', { a: 1 }]);
  // Refused, the page stops asking for events.
  await events(403, []);
  await tick();
  assert.strictEqual(eventRequests.length, 0);

  // Links meant for a new window go to the system's handler, with the token.
  const click = (target, extra = {}) => {
    const e = { defaultPrevented: false, button: 0, metaKey: false, altKey: false, ctrlKey: false,
                shiftKey: false, target, ...extra, preventDefault() { this.defaultPrevented = true; } };
    const before = opened.length;
    for (const fn of clickListeners) fn(e);
    if (!extra.defaultPrevented)
      assert.strictEqual(e.defaultPrevented, opened.length > before, 'prevented exactly when opened');
    return opened.length > before ? opened[opened.length - 1].open : null;
  };
  const blank = (href) => new A(href, '_blank');
  assert.strictEqual(click(blank('https://example.com/a?b#c')), 'https://example.com/a?b#c');
  assert.strictEqual(opened[opened.length - 1].token, 'tok');
  assert.strictEqual(click(blank('mailto:a@b.c')), 'mailto:a@b.c');
  assert.strictEqual(click(new A('https://example.com/', '')), null);
  assert.strictEqual(click(new A('https://example.com/', ''), { ctrlKey: true }), 'https://example.com/');
  assert.strictEqual(click(new A('tel:+123', ''), { shiftKey: true }), 'tel:+123');
  assert.strictEqual(click(blank('https://example.com/'), { altKey: true }), null);
  assert.strictEqual(click(blank('https://example.com/'), { metaKey: true }), null);
  assert.strictEqual(click(blank('https://example.com/'), { button: 1 }), null);
  assert.strictEqual(click(blank('https://example.com/'), { defaultPrevented: true }), null);
  assert.strictEqual(click(blank('javascript:alert(1)')), null);
  assert.strictEqual(click(blank('file:///etc/passwd')), null);
  assert.strictEqual(click(new El()), null);
  console.log('ok');
})().catch((e) => { console.error(e); process.exit(1); });
)JS";
  // Error output joins the pipe, so a failed assertion in the script shows up in this test's
  // failure message.
  std::string command = "node " + (dir / "check.js").string() + " " + (dir / "bridge.js").string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose waits for Node and gives its exit status, which is not zero when a check failed,
  // because the script's catch handler exits with 1.
  int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  // The exit status isn't enough by itself: Node also exits with 0 when it runs out of work while
  // a promise is still pending. The final "ok" shows that the script got to its end.
  EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

}  // namespace
}  // namespace zqv::shell
