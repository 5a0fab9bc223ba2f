#!/usr/bin/python3
"""The web role's search over pipes against the fake search services
(scripts/fixtures/fake-search.py) on a loopback test origin.

Usage: search_role.py ROLE QUORLIN
  ROLE      zqv_web_test_role: the role with a memory credential store; a
            first argument is stored as the Tavily key
  QUORLIN   the executable, run as "quorlin --web" for one search
"""
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "..", "scripts", "fixtures", "fake-search.py")


class Role:
    def __init__(self, args, app_dir, origin):
        env = dict(os.environ, ZQV_APP_DIR=app_dir, ZQV_TEST_WEB_ORIGIN=origin)
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env, text=True)
        self.next_id = 1

    def call(self, name, arguments):
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": "tools/call",
                   "params": {"name": name, "arguments": arguments,
                              "_meta": {"x-codex-turn-metadata": {"thread_id": "t", "model": "gpt-5"}}}}
        self.proc.stdin.write(json.dumps(message) + "\n")
        self.proc.stdin.flush()
        reply = json.loads(self.proc.stdout.readline())
        assert reply["id"] == self.next_id, reply
        result = reply["result"]
        return result["content"][0]["text"], result["isError"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        return self.proc.stderr.read()


def expect(condition, what):
    if not condition:
        raise SystemExit("FAILED: " + what)


def main():
    role, quorlin = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        port_file = os.path.join(tmp, "port")
        log_file = os.path.join(tmp, "requests.log")
        fake = subprocess.Popen([sys.executable, FAKE, port_file, log_file])
        try:
            for _ in range(200):
                if os.path.exists(port_file):
                    break
                time.sleep(0.05)
            origin = "http://127.0.0.1:" + open(port_file).read().strip()

            # DuckDuckGo without a key.
            web = Role([role], tmp, origin)
            text, is_error = web.call("search", {"query": "rust borrow checker", "max_results": 5, "when": "week"})
            expect(not is_error, "DuckDuckGo answer: " + text)
            expect(text.startswith('Search results for "rust borrow checker" (from DuckDuckGo, the past week only). Today is '),
                   "header: " + text)
            expect("\n1. The first result\n   https://one.example/guide?page=2\n   A snippet about the first result.\n" in text,
                   "uddg hit: " + text)
            expect("\n2. Second result\n   https://two.example/page\n   Second snippet.\n" in text, "plain hit: " + text)
            expect("ads.example" not in text and "Sponsored" not in text, "ads: " + text)
            text, is_error = web.call("search", {"query": "ddg-none", "when": "recent"})
            expect(not is_error and "Nothing found. Try other words." in text and text.endswith(
                '[`when` "recent" was not understood, so these results are not limited by date: use day, week, month or year.]\n'),
                "empty: " + text)
            # A packed page is unpacked; a page in another charset is read by it.
            text, is_error = web.call("search", {"query": "ddg-gzip"})
            expect(not is_error and "\n2. Second result\n" in text, "gzipped page: " + text)
            text, is_error = web.call("search", {"query": "ddg-latin1"})
            expect(not is_error and "\n2. Caf\u00e9 cr\u00e8me\n" in text, "windows-1252 page: " + text)
            text, is_error = web.call("search", {"query": "ddg-403"})
            expect(is_error and text == "No search service answered. duckduckgo: DuckDuckGo wouldn't answer a program "
                   "(HTTP 403)\nThe web can't be searched right now. Tell the person; don't make up an answer.",
                   "refusal: " + text)
            log = web.close()
            expect("[web] search and pages from the test origin " + origin in log, "origin logged: " + log)
            expect("zqv-web: search ok in " in log and "zqv-web: search failed in " in log, "call lines: " + log)

            # Tavily with a key, then its limit: DuckDuckGo answers with the note.
            with open(os.path.join(tmp, "settings.json"), "w") as f:
                json.dump({"web": {"provider": "tavily"}}, f)
            web = Role([role, "tvly-secret"], tmp, origin)
            text, is_error = web.call("search", {"query": "tide tables"})
            expect(not is_error and "(from Tavily)" in text and "\n1. Tavily one\n   https://t1.example/\n" in text
                   and "\n2. Tavily two\n" in text and "x" * 301 not in text, "Tavily: " + text)
            text, is_error = web.call("search", {"query": "tavily-gzip"})
            expect(not is_error and "(from Tavily)" in text and "\n1. Tavily one\n" in text, "gzipped Tavily: " + text)
            text, is_error = web.call("search", {"query": "tavily-429"})
            expect(not is_error and "(from DuckDuckGo)" in text and
                   text.endswith("[tavily: Tavily's limit for the key is used up]\n"), "fallback: " + text)
            log = web.close()
            expect("tvly-secret" not in log, "the key stays out of the log")

            # The executable's own role ("auto" provider: DuckDuckGo, no keyring look-up).
            os.remove(os.path.join(tmp, "settings.json"))
            web = Role([quorlin, "--web"], tmp, origin)
            text, is_error = web.call("search", {"query": "from the app"})
            expect(not is_error and "\n2. Second result\n" in text, "quorlin --web: " + text)
            web.close()

            requests = [json.loads(line) for line in open(log_file)]
            tavily = [r for r in requests if r["path"] == "/search"]
            expect(tavily and tavily[0]["headers"].get("Authorization") == "Bearer tvly-secret", "key sent to Tavily")
            expect(all("Authorization" not in r["headers"] for r in requests if r["path"] == "/html/"),
                   "the key goes only to Tavily")
            ddg = [r for r in requests if r["path"] == "/html/"]
            expect(ddg[0]["body"] == "q=rust+borrow+checker&kl=wt-wt&df=w", "form: " + ddg[0]["body"])
            expect(ddg[0]["headers"].get("Referer") == origin + "/", "referer: " + str(ddg[0]["headers"]))
        finally:
            fake.kill()
            fake.wait()
    print("ok")


if __name__ == "__main__":
    main()
