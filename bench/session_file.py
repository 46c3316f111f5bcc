#!/usr/bin/env python3
"""Writes a session of N messages in the program's session-export JSON, the form that
`tovan session import` reads: rounds of a user's request, an assistant's text with a tool
call, the tool's output and the assistant's answer, with texts of varied length.

    bench/session_file.py COUNT NAME OUT_FILE
"""
import json
import random
import sys

WORDS = ("the parser reads each option before the command runs and keeps the value that was "
         "given last so a repeated flag overrides the earlier one while the configuration "
         "file still fills what the command line leaves out the tests cover both cases and "
         "the error text names the option that failed to parse").split()
TOOLS = ("developer__shell", "developer__text_editor", "developer__analyze")


def sentence(rng, low, high):
    words = [rng.choice(WORDS) for _ in range(rng.randint(low, high))]
    return " ".join(words).capitalize() + "."


def paragraph(rng, sentences):
    return " ".join(sentence(rng, 6, 18) for _ in range(sentences))


def tool_output(rng, lines):
    out = []
    for i in range(lines):
        path = f"src/{rng.choice(['cli', 'config', 'session', 'tools'])}/{rng.choice(WORDS)}.rs"
        out.append(f"{path}:{rng.randint(1, 900)}:    let {rng.choice(WORDS)} = {rng.choice(WORDS)}({i});")
    return "\n".join(out)


def tool_arguments(rng, tool):
    if tool == "developer__shell":
        return {"command": f"rg -n '{rng.choice(WORDS)}' src/ | head -{rng.randint(20, 60)}"}
    if tool == "developer__text_editor":
        return {"command": "str_replace", "path": f"/work/repo/src/{rng.choice(WORDS)}.rs",
                "old_str": sentence(rng, 4, 10), "new_str": sentence(rng, 4, 12)}
    return {"path": f"/work/repo/src/{rng.choice(WORDS)}", "focus": rng.choice(WORDS)}


def message(index, role, content, created):
    return {"id": f"msg_{index:06d}", "role": role, "created": created, "content": content,
            "metadata": {"userVisible": True, "agentVisible": True}}


def conversation(count, rng):
    messages = []
    created = 1_760_000_000
    call = 0
    while len(messages) < count:
        step = len(messages) % 4
        created += rng.randint(1, 40)
        if step == 0:
            content = [{"type": "text", "text": paragraph(rng, rng.randint(1, 4))}]
            role = "user"
        elif step == 1:
            call += 1
            tool = rng.choice(TOOLS)
            content = [{"type": "text", "text": paragraph(rng, rng.randint(1, 2))},
                       {"type": "toolRequest", "id": f"call_{call:06d}",
                        "toolCall": {"status": "success",
                                     "value": {"name": tool, "arguments": tool_arguments(rng, tool)}}}]
            role = "assistant"
        elif step == 2:
            content = [{"type": "toolResponse", "id": f"call_{call:06d}",
                        "toolResult": {"status": "success",
                                       "value": {"content": [{"type": "text",
                                                              "text": tool_output(rng, rng.randint(25, 110))}],
                                                 "isError": False}}}]
            role = "user"
        else:
            content = [{"type": "text", "text": paragraph(rng, rng.randint(4, 12))}]
            role = "assistant"
        messages.append(message(len(messages), role, content, created))
    # A resumed turn starts after the assistant's answer.
    while messages and messages[-1]["role"] != "assistant":
        messages.pop()
    return messages


def main():
    count, name, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    rng = random.Random(count)
    messages = conversation(count, rng)
    session = {
        "id": name, "working_dir": "/work/repo", "name": name, "user_set_name": True,
        "session_type": "user", "created_at": "2025-10-09T08:00:00Z", "updated_at": "2025-10-09T12:00:00Z",
        "extension_data": {}, "accumulated_cost": None, "schedule_id": None, "recipe": None,
        "user_recipe_values": None, "message_count": len(messages), "conversation": messages,
    }
    with open(out, "w", encoding="utf-8") as f:
        json.dump(session, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
