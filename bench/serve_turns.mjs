// What the serve benchmarks share: a loopback model whose answer names the prompt it
// answers, and one timed prompt that checks it got that answer.
import { fakeOpenAI } from "../services/acp_http/tests/serve_harness.mjs";

export async function namingModel() {
  const fake = await fakeOpenAI([]);
  // The newest prompt of the conversation (the turn context may follow it), so a crossed
  // or reordered stream shows.
  fake.reply = (body) => {
    const said = JSON.stringify(body.messages).match(/c\d+ t\d+/g)?.at(-1) ?? "?";
    return { text: `answer to ${said}` };
  };
  return fake;
}

// Sends one prompt, adds its time to `latencies`, and says whether the answer was its own.
export async function timedTurn(ctx, updates, sessionId, prompt, latencies) {
  updates.clear();
  const start = performance.now();
  const answer = await ctx.request("session/prompt", { sessionId, prompt: [{ type: "text", text: prompt }] });
  latencies.push(performance.now() - start);
  const text = updates.text(sessionId, "agent_message_chunk");
  if (answer.stopReason === "end_turn" && text === `answer to ${prompt}`) return true;
  console.error(`${prompt}: ${answer.stopReason} ${JSON.stringify(text)}`);
  return false;
}
