#!/usr/bin/env python3
"""The boundary check on a small page (scripts/fixtures/boundary): the page
as it is passes; a name only a comment or another string holds, a name the
app hasn't, an entry the page can't reach, a renamed or missing parameter,
an event nobody listens to or the app hasn't or keeps, and a stale contract
each fail with their own line."""

import json
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import boundary_contract  # noqa: E402
import check_boundary  # noqa: E402
import reply_shape  # noqa: E402

FIXTURE = HERE / "fixtures" / "boundary"


class CheckBoundary(unittest.TestCase):
    def setUp(self):
        with open(FIXTURE / "listing.json", encoding="utf-8") as f:
            self.listing = json.load(f)

    def check(self, changes=None, contract=None):
        """The problems found in the fixture's page with `changes` ({file: text}) made to it."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = Path(folder.name) / "src"
        shutil.copytree(FIXTURE / "page", root)
        (root / check_boundary.CONTRACT).write_text(
            boundary_contract.contract(self.listing) if contract is None else contract, encoding="utf-8")
        for name, text in (changes or {}).items():
            (root / name).write_text(text, encoding="utf-8")
        return check_boundary.problems(self.listing, list(check_boundary.page_sources(str(root))),
                                       (root / check_boundary.CONTRACT).read_text(encoding="utf-8"))

    def page_with(self, old, new):
        text = (FIXTURE / "page" / "Page.tsx").read_text(encoding="utf-8")
        self.assertIn(old, text)
        return {"Page.tsx": text.replace(old, new)}

    def test_the_page_as_it_is_passes(self):
        # Through the client, a forwarding helper, a prop typed as one, and a choice of two names.
        self.assertEqual(self.check(), [])

    def test_a_name_a_call_doesnt_pass_isnt_counted(self):
        unnamed = "runtime_call 'testModel' is reachable, but the page never calls it"
        cases = {
            "in a comment": "// call('testModel', { id: 'local' })",
            "in a block comment": "/* runtime.call('testModel', { id: 'local' }) */",
            "as a CSS class": "className=\"testModel\"",
            "in a plain string": "title={'testModel'}",
        }
        for what, stands in cases.items():
            with self.subTest(what):
                found = self.check(self.page_with("call('testModel', { id: 'local' })", stands))
                self.assertEqual(len(found), 1, found)
                self.assertIn(unnamed, found[0])

    def test_names_the_app_hasnt_or_the_page_cant_reach(self):
        cases = {
            "runtime.call('status');": "Page.tsx:12: the page calls runtime_call 'statuz', which the app has not",
            "invokeShell('reveal_path', { path: '/tmp' })":
                "Page.tsx:16: the page calls commands 'reveal_paths', which the app has not",
        }
        for old, want in cases.items():
            with self.subTest(old):
                new = old.replace("'status'", "'statuz'").replace("'reveal_path'", "'reveal_paths'")
                self.assertIn(want, self.check(self.page_with(old, new)))
        found = self.check(self.page_with("void runtime.call('status');", "void runtime.call('codexLaunch');"))
        self.assertIn("Page.tsx:12: the page calls runtime_call 'codexLaunch', which it can't reach: "
                      "carries the shim's key", found)

    def test_a_kept_entry_the_page_calls_fails(self):
        found = self.check(self.page_with("void runtime.call('status');",
                                          "void runtime.call('status');\n  void runtime.call('benchmark');"))
        self.assertEqual(found, ["the page calls runtime_call 'benchmark', whose entry still says why no page calls "
                                 "it: measured from the command line only"])

    def test_parameters_are_held_to_the_declared_ones(self):
        found = self.check(self.page_with("{ id: 'local' }", "{ model: 'local' }"))
        self.assertEqual(sorted(found), [
            "Page.tsx:7: the page calls runtime_call 'testModel' without its parameter 'id'",
            "Page.tsx:7: the page sends runtime_call 'testModel' the parameter 'model', which it doesn't declare",
        ])
        # A spread may carry the required one: only the name written out is held.
        found = self.check(self.page_with("{ id: 'local' }", "{ ...which, model: 'local' }"))
        self.assertEqual(found, [
            "Page.tsx:7: the page sends runtime_call 'testModel' the parameter 'model', which it doesn't declare"])

    def test_an_event_counts_as_listened_only_in_a_listen(self):
        unheard = "the event 'runtime://event' is sent, but the page never listens to it"
        cases = {
            "through a member of another name": ("listen(RUNTIME_EVENT,", "listen(EVENTS.other,"),
            "its constant in a comment": ("listen(RUNTIME_EVENT,", "// listen(RUNTIME_EVENT,\n  void ("),
            "its constant handed to another call": ("listen(RUNTIME_EVENT,", "console.log(RUNTIME_EVENT,"),
        }
        for what, (old, new) in cases.items():
            with self.subTest(what):
                self.assertEqual(self.check(self.page_with(old, new)), [unheard])
        # The name written out, or a member of an object of constants, counts.
        self.assertEqual(self.check(self.page_with("listen(RUNTIME_EVENT,", "listen('runtime://event',")), [])
        client = (FIXTURE / "page" / "client.ts").read_text(encoding="utf-8")
        client = client.replace("export const RUNTIME_EVENT = 'runtime://event';",
                                "export const EVENTS = { runtime: 'runtime://event' } as const;")
        page = self.page_with("listen(RUNTIME_EVENT,", "listen(EVENTS.runtime,")["Page.tsx"]
        self.assertEqual(self.check({"Page.tsx": page, "client.ts": client}), [])

    def test_events_the_app_hasnt_or_keeps_fail_when_listened(self):
        found = self.check(self.page_with("listen(RUNTIME_EVENT,", "listen('runtime://events',"))
        self.assertIn("Page.tsx:14: the page names the event 'runtime://events', which the app never sends", found)
        found = self.check(self.page_with("listen(RUNTIME_EVENT, ", "listen('runtime://ping', () => 0);\n  listen(RUNTIME_EVENT, "))
        self.assertEqual(found, ["Page.tsx:14: the page listens to the event 'runtime://ping', whose entry still says why "
                                 "no page listens to it: a signal nothing reads yet"])

    def test_a_stale_contract_fails(self):
        stale = boundary_contract.contract(self.listing).replace("testModel", "testModels")
        found = self.check(contract=stale)
        self.assertEqual(len(found), 1, found)
        self.assertIn("frontend/src/boundary.ts isn't the listing's contract", found[0])

    def test_the_contract_lists_what_the_page_may_reach(self):
        text = boundary_contract.contract(self.listing)
        self.assertIn("  hardware: { params: { refresh?: boolean | null }; reply: Hardware };", text)
        self.assertIn("  status: { params: Record<string, never>; reply: RuntimeStatus };", text)
        self.assertIn("export interface SmokeResult {\n  ok: boolean;\n  latencyMs: number;\n}", text)
        # Neither the app's own entry nor the record only it answers.
        self.assertNotIn("codexLaunch", text)
        self.assertNotIn("LaunchInfo", text)
        # Each event by its name, with its payload's type.
        self.assertIn("export interface Events {\n  'runtime://event': RuntimeStatus;\n  'runtime://ping': null;\n}",
                      text)

    def test_a_generic_forwarder_of_an_alias_is_followed(self):
        alias = "export type RuntimeArgs<M extends string> = ArgsOf<RuntimeMethods, M>;\n"
        client = (FIXTURE / "page" / "client.ts").read_text(encoding="utf-8") + alias
        page = (FIXTURE / "page" / "Page.tsx").read_text(encoding="utf-8")

        def forwarding_as(args_type):
            text = page.replace("call(...args: RuntimeCall): void", f"call<M extends string>(...args: {args_type}): void")
            text = text.replace("const call = (...args: RuntimeCall)", f"const call = <M extends string>(...args: {args_type})")
            return self.check({"Page.tsx": text, "client.ts": client})

        self.assertEqual(forwarding_as("RuntimeArgs<M>"), [])
        self.assertEqual(len(forwarding_as("Unknown<M>")), 1)
        self.assertIn("runtime_call 'testModel' is reachable, but the page never calls it", forwarding_as("Unknown<M>")[0])

    def test_comments_are_blanked_and_strings_kept(self):
        source = "a('x') // b('y')\n/* c('z')\n */ d(\"// not a comment\", /'\\/[/]/)"
        blanked = check_boundary.without_comments(source)
        self.assertEqual(blanked.count("\n"), source.count("\n"))
        self.assertEqual(blanked.split(), ["a('x')", "d(\"//", "not", "a", "comment\",", "/'\\/[/]/)"])


def field(key, type_, presence="required", omitted=None):
    listed = {"key": key, "type": type_, "presence": presence}
    if omitted:
        listed["omitted"] = omitted
    return listed


class Contract(unittest.TestCase):
    """The TypeScript of the listing's records, as the app writes them and, where it reads them more
    loosely, as it reads them."""

    RECORDS = {
        "Job": {"fields": [field("id", "string"), field("note", {"optional": "string"}, "optional"),
                           field("size", {"optional": "integer"}, "optional", "whenNone"),
                           field("tags", {"list": "string"}, "defaulted", "whenEmpty"),
                           field("rate", "number"), field("size2", {"choice": ["small", "large"]}, "defaulted")]},
        "Limits": {"fields": [field("slots", "integer")]},
        "Row": {"extends": ["Limits"], "fields": [field("env", {"list": {"pair": ["string", "string"]}})],
                "rest": True},
        "Transport": {"tag": "kind", "variants": [
            {"name": "off", "fields": []},
            {"name": "http", "fields": [field("url", "string"), field("limits", {"record": "Job"})]}]},
        "Empty": {"fields": []},
    }

    def contract(self, entries, records=None):
        listing = {"surfaces": [{"name": "runtime_call", "entries": [
            {"name": name, "reachable": True, "params": params, "reply": reply}
            for name, (params, reply) in entries.items()]}], "records": records or self.RECORDS}
        return boundary_contract.contract(listing)

    def test_records_as_the_app_writes_and_reads_them(self):
        job_param = {"name": "job", "type": "object", "required": True, "shape": {"record": "Job"}}
        text = self.contract({"put": ([job_param], {"record": "Job"}),
                              "rows": ([], {**MAP_BOUNDS, "map": {"list": {"record": "Row"}}}),
                              "pick": ([], {"optional": {"record": "Transport"}}),
                              "nothing": ([], {"record": "Empty"})})
        declared = {
            "Job": "export interface Job {\n  id: string;\n  note: string | null;\n  size?: number;\n"
                   "  tags?: string[];\n  rate: number | null;\n  size2: 'small' | 'large';\n}",
            "JobInput": "export interface JobInput {\n  id: string;\n  note?: string | null;\n  size?: number | null;\n"
                        "  tags?: readonly string[];\n  rate: number;\n  size2?: 'small' | 'large';\n}",
            "Row": "export interface Row extends Limits {\n  env: [string, string][];\n  [key: string]: unknown;\n}",
            "Transport": "export type Transport = { kind: 'off' } | { kind: 'http'; url: string; limits: Job };",
            "Empty": "export type Empty = Record<string, never>;",
            "entries": "  put: { params: { job: JobInput }; reply: Job };\n"
                       "  rows: { params: Record<string, never>; reply: Record<string, Row[]> };",
        }
        for what, want in declared.items():
            with self.subTest(what):
                self.assertIn(want, text)
        self.assertIn("  pick: { params: Record<string, never>; reply: Transport | null };", text)

    def test_a_record_only_a_parameter_takes_is_declared_once_in_its_read_form(self):
        param = {"name": "job", "type": "object", "required": False, "shape": {"record": "Job"}}
        text = self.contract({"put": ([param], "null")})
        self.assertIn("export interface Job {\n  id: string;\n  note?: string | null;", text)
        self.assertIn("  put: { params: { job?: Job | null }; reply: null };", text)
        self.assertNotIn("JobInput", text)

    def test_an_events_payload_is_written_as_the_app_writes_it(self):
        listing = {"surfaces": [], "records": self.RECORDS, "events": [
            {"name": "shop://job", "payload": {"record": "Job"}, "to": "main"},
            {"name": "shop://jobs", "payload": {"list": {"record": "Transport"}}, "to": "every window"}]}
        text = boundary_contract.contract(listing)
        self.assertIn("export interface Events {\n  'shop://job': Job;\n  'shop://jobs': Transport[];\n}", text)
        # Its records as the app writes them, and the records those name.
        self.assertIn("export interface Job {\n  id: string;\n  note: string | null;", text)
        self.assertIn("export type Transport =", text)
        self.assertNotIn("JobInput", text)

    def test_a_variant_that_is_a_declared_record_is_that_record_with_its_tag(self):
        records = {**self.RECORDS, "Either": {"tag": "type", "variants": [
            {"name": "limits", "record": "Limits", "fields": [field("slots", "integer")]},
            {"name": "other", "record": "Unlisted", "fields": [field("on", "boolean")]}]}}
        text = self.contract({"either": ([], {"record": "Either"}), "limits": ([], {"record": "Limits"})}, records)
        self.assertIn("export type Either = ({ type: 'limits' } & Limits) | { type: 'other'; on: boolean };", text)

    def test_a_refusal_is_a_member_of_its_entry(self):
        listing = {"surfaces": [{"name": "commands", "entries": [
            {"name": "take", "reachable": True, "params": [], "reply": "bytes",
             "refusal": {"choice": ["notDropped", "tooLarge"]}}]}], "records": {}}
        self.assertIn("  take: { params: Record<string, never>; reply: ArrayBuffer; refusal: 'notDropped' | 'tooLarge' };",
                      boundary_contract.contract(listing))

    def test_the_special_replies(self):
        text = self.contract({"raw": ([], "bytes"), "call": ([], "byMethod"), "install": ([], "never")})
        for line in ["raw: { params: Record<string, never>; reply: ArrayBuffer }",
                     "call: { params: Record<string, never>; reply: unknown }",
                     "install: { params: Record<string, never>; reply: never }"]:
            self.assertIn(line, text)

    def test_names_it_cant_give_fail(self):
        clash = {**self.RECORDS, "JobInput": {"fields": []}}
        job = {"name": "job", "type": "object", "required": True, "shape": {"record": "Job"}}
        cases = {
            "an input form's name taken": (({"put": ([job], {"record": "Job"})}, clash), "JobInput"),
            "a record it doesn't list": (({"get": ([], {"record": "Missing"})}, None), "Missing"),
        }
        for what, ((entries, records), name) in cases.items():
            with self.subTest(what):
                with self.assertRaisesRegex(ValueError, name):
                    self.contract(entries, records)


# What the listing gives a map beside its element, first as the listing's keys are in byte order.
MAP_BOUNDS = {"keys": {"kind": "name", "maxBytes": 1024, "nul": False}, "maxMembers": 1024}


class ReplyShape(unittest.TestCase):
    """A reply held against its declared type, as the sweep holds every value the app answers."""

    def test_a_reply_as_its_records_describe_it_passes_and_any_other_fails(self):
        records = Contract.RECORDS
        job = {"id": "j", "note": None, "rate": 0.5, "size2": "small"}
        cases = {
            "as written": ({"record": "Job"}, job, []),
            "left out where it may be": ({"record": "Job"}, {**job, "size": 3, "tags": ["a"]}, []),
            "a float written as null": ({"record": "Job"}, {**job, "rate": None}, []),
            "a field it always writes missing": ({"record": "Job"}, {k: v for k, v in job.items() if k != "note"},
                                                 ["the reply (Job) lacks `note`"]),
            "a field it doesn't list": ({"record": "Job"}, {**job, "notes": "x"},
                                        ["the reply (Job) has `notes`, which its record doesn't list"]),
            "a field of another kind": ({"record": "Job"}, {**job, "id": 7}, ["the reply.id isn't string: 7"]),
            "a name no choice has": ({"record": "Job"}, {**job, "size2": "huge"},
                                     ["the reply.size2 is 'huge', none of ['small', 'large']"]),
            "flattened, with members of its own": ({"record": "Row"}, {"slots": 1, "env": [["A", "1"]], "x": 1}, []),
            "a flattened record's field missing": ({"record": "Row"}, {"env": []}, ["the reply (Row) lacks `slots`"]),
            "a variant": ({"record": "Transport"}, {"kind": "http", "url": "u", "limits": job}, []),
            "a tag no variant has": ({"record": "Transport"}, {"kind": "ftp"},
                                     ["the reply has the kind 'ftp', no variant of Transport"]),
            "a list's element": ({"list": {"record": "Limits"}}, [{"slots": 1}, {"slots": "2"}],
                                 ["the reply[1].slots isn't integer: '2'"]),
            "a map's member": ({**MAP_BOUNDS, "map": "integer"}, {"a": 1, "b": "2"}, ["the reply.b isn't integer: '2'"]),
            "null for a reply of null": ("null", None, []),
            "bytes aren't described": ("bytes", {}, []),
        }
        for what, (expr, value, want) in cases.items():
            with self.subTest(what):
                self.assertEqual(reply_shape.reply_mismatches(value, expr, records), want)


if __name__ == "__main__":
    unittest.main()
