// The MCP TypeScript SDK as an independent client of every role profile (the
// frame's test host with scripted tools) and of `quorlin --skills`: connect,
// listTools and callTool checked by the SDK's own schemas, ping, questions
// accepted, declined and unanswered, and the mail profile's cancellation.
// Prints one line per check; exits non-zero on the first failure.
//
// With the skills role's test entry (trusted keys on its command line) and
// minisign, a signed pack's skill is loaded too.
//
// Usage: node sdk_client.cjs PEERS_DIR TEST_HOST QUORLIN [SKILLS_TEST_ROLE MINISIGN]
const assert = require("assert/strict");
const crypto = require("crypto");
const { execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { createRequire } = require("module");

const [peersDir, testHost, quorlin, skillsTestRole, minisign] = process.argv.slice(2);
const sdk = createRequire(path.resolve(peersDir, "package.json"));
const { Client } = sdk("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = sdk("@modelcontextprotocol/sdk/client/stdio.js");
const { ElicitRequestSchema } = sdk("@modelcontextprotocol/sdk/types.js");

const QUESTION_WAIT_MS = 800;

function check(what) {
  console.log("ok " + what);
}

async function connect(command, args, env) {
  const client = new Client({ name: "quorlin-sdk-test", version: "1.0.0" }, { capabilities: { elicitation: {} } });
  const pending = [];
  client.setRequestHandler(ElicitRequestSchema, (request) => {
    const message = request.params.message;
    if (message === "accept") return { action: "accept", content: {} };
    if (message === "decline") return { action: "decline" };
    // "wait": answered only after the role stopped waiting.
    return new Promise((resolve) => {
      pending.push(() => resolve({ action: "accept", content: {} }));
      setTimeout(() => resolve({ action: "accept", content: {} }), QUESTION_WAIT_MS * 3);
    });
  });
  const transport = new StdioClientTransport({ command, args, env: { ...process.env, ...env }, stderr: "ignore" });
  await client.connect(transport);
  return { client, pending };
}

function text(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

async function profile(name) {
  const { client } = await connect(testHost, [name, String(QUESTION_WAIT_MS)]);
  const info = client.getServerVersion();
  assert.ok(info.name.length > 0);
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ["echo", "ask", "slow", "fault"]);
  await client.ping();
  const echoed = await client.callTool({ name: "echo", arguments: { text: "hi" } });
  assert.equal(text(echoed), "hi");
  assert.equal(echoed.isError, false);
  if (name === "mail" || name === "schedule") {
    const structured = await client.callTool({ name: "echo", arguments: { text: "T", structured: { count: 2 } } });
    assert.deepEqual(structured.structuredContent, { count: 2, message: "T" });
  }
  if (["web", "media", "mail", "schedule"].includes(name)) {
    const accepted = await client.callTool({ name: "ask", arguments: { message: "accept" } });
    assert.equal(text(accepted), 'answer {"action":"accept","content":{}}');
    const declined = await client.callTool({ name: "ask", arguments: { message: "decline" } });
    assert.equal(text(declined), 'answer {"action":"decline"}');
    const unanswered = await client.callTool({ name: "ask", arguments: { message: "wait" } });
    assert.equal(text(unanswered), "no answer");
    assert.equal(unanswered.isError, true);
  }
  if (name === "mail") {
    // Cancelling the call that waits for the person ends its question at once.
    const controller = new AbortController();
    const call = client.callTool({ name: "ask", arguments: { message: "wait" } }, undefined, { signal: controller.signal });
    setTimeout(() => controller.abort("changed my mind"), 100);
    await assert.rejects(call);
    const started = Date.now();
    await client.ping();
    assert.ok(Date.now() - started < QUESTION_WAIT_MS, "the ping waited for the cancelled question");
    check("mail: a cancelled question frees the role");
  }
  await client.close();
  check(name + ": connect, list, call, ping" + (["web", "media", "mail", "schedule"].includes(name) ? ", questions" : ""));
}

async function skills() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zqv-sdk-skills-"));
  const home = path.join(dir, "home");
  fs.mkdirSync(path.join(home, "skills", "mine"), { recursive: true });
  fs.writeFileSync(path.join(home, "skills", "mine", "SKILL.md"), "---\nname: mine\ndescription: Mine.\n---\nDo it my way.\n");
  const index = {
    schema: 1, home,
    skills: [{ name: "listed", description: "A listed skill.", listed: true, files: [], item: "kit", version: "1.0.0",
               publisher: "Acme", dir: path.join(dir, "packs", "kit", "1.0.0"), approved: "sha256:" + "0".repeat(64) }],
  };
  fs.writeFileSync(path.join(dir, "skills.json"), JSON.stringify(index, null, 2) + "\n");
  const { client } = await connect(quorlin, ["--skills"], { ZQV_SKILLS_INDEX: path.join(dir, "skills.json") });
  assert.equal(client.getServerVersion().name, "zqv-skills");
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ["load_skill"]);
  assert.match(tools[0].description, /- listed: A listed skill\./);
  const mine = await client.callTool({ name: "load_skill", arguments: { skill: "mine" } });
  assert.equal(text(mine), "[Skill mine, one of the person's own. Its folder: " + path.join(home, "skills", "mine") + "]\n\nDo it my way.");
  // No key of this build signed the listed skill's pack.
  const listed = await client.callTool({ name: "load_skill", arguments: { skill: "listed" } });
  assert.equal(listed.isError, true);
  assert.match(text(listed), /^The skill 'listed' wasn't loaded/);
  await client.ping();
  await client.close();
  fs.rmSync(dir, { recursive: true, force: true });
  check("quorlin --skills: list, load a home skill, refuse an unsigned pack");
}

// A pack signed with a test key, installed as the add-on installer leaves it.
function signedPack(dir) {
  execFileSync(minisign, ["-G", "-W", "-p", path.join(dir, "key.pub"), "-s", path.join(dir, "key.sec")], { stdio: "ignore" });
  const key = fs.readFileSync(path.join(dir, "key.pub"), "utf8").split("\n")[1];
  const packDir = path.join(dir, "packs", "notes-kit", "1.0.0");
  const skillMd = "---\nname: notes\ndescription: Take notes.\n---\nWrite everything down.\n";
  fs.mkdirSync(path.join(packDir, "notes"), { recursive: true });
  fs.writeFileSync(path.join(packDir, "notes", "SKILL.md"), skillMd);
  const digest = (bytes) => "sha256:" + crypto.createHash("sha256").update(bytes).digest("hex");
  const payload = JSON.stringify({ pack: { schema: 1, item: "notes-kit", version: "1.0.0", skills: [{
    uri: "skill://notes/SKILL.md", frontmatter: { name: "notes", description: "Take notes." },
    resources: [{ uri: "skill://notes/SKILL.md", digest: digest(skillMd), size: Buffer.byteLength(skillMd) }] }] } });
  fs.writeFileSync(path.join(dir, "payload"), payload);
  execFileSync(minisign, ["-S", "-s", path.join(dir, "key.sec"), "-m", path.join(dir, "payload")], { stdio: "ignore" });
  const signature = fs.readFileSync(path.join(dir, "payload.minisig"), "utf8");
  fs.writeFileSync(path.join(packDir, "pack.json"),
                   JSON.stringify({ payload: Buffer.from(payload).toString("base64"), signatures: [signature] }));
  return { key, packDir, approved: digest(payload) };
}

async function signedSkill() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zqv-sdk-signed-"));
  const { key, packDir, approved } = signedPack(dir);
  const index = { schema: 1, home: "", skills: [{ name: "notes", description: "Take notes.", listed: true, files: [],
    item: "notes-kit", version: "1.0.0", publisher: "Acme", dir: packDir, approved }] };
  fs.writeFileSync(path.join(dir, "skills.json"), JSON.stringify(index));
  for (const [keys, loads] of [[[key], true], [[], false]]) {
    const { client } = await connect(skillsTestRole, keys, { ZQV_SKILLS_INDEX: path.join(dir, "skills.json") });
    const result = await client.callTool({ name: "load_skill", arguments: { skill: "notes" } });
    if (loads) {
      assert.equal(text(result), "[Skill notes, from the Marketplace (by Acme, version 1.0.0).]\n\nWrite everything down.");
    } else {
      assert.match(text(result), /^The skill 'notes' wasn't loaded/);
    }
    await client.close();
  }
  fs.rmSync(dir, { recursive: true, force: true });
  check("skills role: a signed pack's skill loads with its key, and is refused without it");
}

(async () => {
  for (const name of ["web", "media", "docs", "skills", "schedule", "mail", "tools"]) await profile(name);
  await skills();
  if (skillsTestRole && minisign) await signedSkill();
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
