// The same load_skill as `quorlin --skills` serves for a home skill, written
// on the MCP TypeScript SDK's McpServer: the baseline of bench_mcp.
//
// Usage: node sdk_skill_server.cjs PEERS_DIR SKILL_FOLDER
const fs = require("fs");
const path = require("path");
const { createRequire } = require("module");

const [peersDir, skillFolder] = process.argv.slice(2);
const sdk = createRequire(path.resolve(peersDir, "package.json"));
const { McpServer } = sdk("@modelcontextprotocol/sdk/server/mcp.js");
const { StdioServerTransport } = sdk("@modelcontextprotocol/sdk/server/stdio.js");
const { z } = sdk("zod");

const LIMIT = 20000;

function body(text) {
  const match = /^---\n[\s\S]*?\n---\n/.exec(text);
  return (match ? text.slice(match[0].length) : text).replace(/^\n+/, "").trimEnd();
}

function page(text, start) {
  const rest = text.slice(start);
  if (Buffer.byteLength(rest) <= LIMIT) return { text: rest, next: null };
  let length = 0;
  for (let nl = rest.indexOf("\n"); nl !== -1 && nl + 1 <= LIMIT; nl = rest.indexOf("\n", nl + 1)) length = nl + 1;
  if (length === 0) length = LIMIT;
  return { text: rest.slice(0, length), next: start + length };
}

const server = new McpServer({ name: "sdk-skills", version: "1.0.0" });
server.registerTool(
  "load_skill",
  { description: "Load a skill.", inputSchema: { skill: z.string(), cursor: z.string().optional() } },
  async ({ skill, cursor }) => {
    // Read afresh on every call, as the role does.
    const text = body(fs.readFileSync(path.join(skillFolder, "SKILL.md"), "utf8"));
    const at = cursor ? Number(cursor) : 0;
    const p = page(text, at);
    let reply = (at === 0 ? `[Skill ${skill}, one of the person's own. Its folder: ${skillFolder}]` : `[Skill ${skill}, continued.]`) +
                "\n\n" + p.text.trimEnd();
    if (p.next !== null) reply += `\n\n[More: call load_skill with skill "${skill}" and cursor "${p.next}". Read all of it before you start.]`;
    return { content: [{ type: "text", text: reply }], isError: false };
  });
server.connect(new StdioServerTransport());
