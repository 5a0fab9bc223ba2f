// 2,000 sequential load_skill calls (a home skill of 60,000 bytes, three
// pages) over standard input and output, against `quorlin --skills` and
// against the same tool on the MCP SDK's McpServer, with one raw JSON-RPC
// driver. Prints calls per second, p50 and p99 latency, the time to the
// first reply (start to the initialize answer) and peak RSS, and the ratios
// against the goals (2x the SDK's calls per second, 10x its first reply).
// The two take turns for a few rounds (5 by default), each going first every
// other round, and the ratios are of the medians: the shared machine's load
// moves a single run's rate by half or more.
//
// Usage: node bench_mcp.cjs PEERS_DIR QUORLIN [calls] [rounds]
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const [peersDir, quorlin, callsArg, roundsArg] = process.argv.slice(2);
const CALLS = Number(callsArg || 2000);
const ROUNDS = Number(roundsArg || 5);

function setup() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zqv-bench-mcp-"));
  const folder = path.join(dir, "home", "skills", "bench");
  fs.mkdirSync(folder, { recursive: true });
  let body = "";
  for (let i = 0; i < 600; i++) body += String(i).padStart(4, "0") + " " + "x".repeat(94) + "\n";
  fs.writeFileSync(path.join(folder, "SKILL.md"), "---\nname: bench\ndescription: A long skill.\n---\n" + body);
  fs.writeFileSync(path.join(dir, "skills.json"), JSON.stringify({ schema: 1, home: path.join(dir, "home"), skills: [] }));
  return { dir, folder };
}

function peakRssKib(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]);
}

async function run(label, command, args, env) {
  const started = process.hrtime.bigint();
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "ignore"] });
  let buffer = "";
  let waiting = null;
  child.stdout.on("data", (chunk) => {
    buffer += chunk;
    let nl;
    while ((nl = buffer.indexOf("\n")) !== -1) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      const resolve = waiting;
      waiting = null;
      if (resolve) resolve(JSON.parse(line));
    }
  });
  const request = (id, method, params) =>
    new Promise((resolve) => {
      waiting = resolve;
      child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
    });
  await request(0, "initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "bench", version: "1" } });
  const firstReplyMs = Number(process.hrtime.bigint() - started) / 1e6;
  child.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n");
  const cursors = ["0", "20000", "40000"];
  const latencies = [];
  const t0 = process.hrtime.bigint();
  for (let i = 1; i <= CALLS; i++) {
    const t = process.hrtime.bigint();
    const reply = await request(i, "tools/call", { name: "load_skill", arguments: { skill: "bench", cursor: cursors[i % 3] } });
    latencies.push(Number(process.hrtime.bigint() - t) / 1e6);
    if (!reply.result || reply.result.isError) throw new Error(label + ": " + JSON.stringify(reply).slice(0, 300));
  }
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const rss = peakRssKib(child.pid);
  child.stdin.end();
  await new Promise((resolve) => child.on("exit", resolve));
  latencies.sort((a, b) => a - b);
  const result = {
    label, callsPerSecond: CALLS / seconds, p50: latencies[Math.floor(CALLS * 0.5)],
    p99: latencies[Math.floor(CALLS * 0.99)], firstReplyMs, rssMib: rss / 1024,
  };
  print(result);
  return result;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function medianResult(label, results) {
  const pick = (key) => median(results.map((r) => r[key]));
  return { label, callsPerSecond: pick("callsPerSecond"), p50: pick("p50"), p99: pick("p99"),
           firstReplyMs: pick("firstReplyMs"), rssMib: pick("rssMib") };
}

function print(result) {
  console.log(`${result.label.padEnd(16)} ${result.callsPerSecond.toFixed(0).padStart(7)} calls/s  p50 ${result.p50.toFixed(3)} ms  ` +
              `p99 ${result.p99.toFixed(3)} ms  first reply ${result.firstReplyMs.toFixed(1)} ms  peak RSS ${result.rssMib.toFixed(1)} MiB`);
}

(async () => {
  const { dir, folder } = setup();
  console.log(`${CALLS} sequential load_skill calls, 60,000-byte skill in three pages; ${ROUNDS} rounds, taking turns`);
  const runOurs = () => run("quorlin --skills", quorlin, ["--skills"], { ZQV_SKILLS_INDEX: path.join(dir, "skills.json") });
  const runTheirs = () => run("SDK McpServer", "node", [path.join(__dirname, "sdk_skill_server.cjs"), peersDir, folder], {});
  const ourRounds = [], theirRounds = [];
  for (let round = 0; round < ROUNDS; round++) {
    if (round % 2 === 0) {
      ourRounds.push(await runOurs());
      theirRounds.push(await runTheirs());
    } else {
      theirRounds.push(await runTheirs());
      ourRounds.push(await runOurs());
    }
  }
  console.log("medians:");
  const ours = medianResult("quorlin --skills", ourRounds);
  const theirs = medianResult("SDK McpServer", theirRounds);
  print(ours);
  print(theirs);
  const speed = ours.callsPerSecond / theirs.callsPerSecond;
  const start = theirs.firstReplyMs / ours.firstReplyMs;
  console.log(`calls/s: ${speed.toFixed(1)}x the SDK's (goal 2x) ${speed >= 2 ? "met" : "NOT met"}`);
  console.log(`first reply: ${start.toFixed(1)}x faster (goal 10x) ${start >= 10 ? "met" : "NOT met"}`);
  fs.rmSync(dir, { recursive: true, force: true });
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
