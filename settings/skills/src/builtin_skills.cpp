/*
 * Keeps the texts of the built-in skills inside the program and hands them out as one read-only
 * table. Each text has the form of a SKILL.md file: frontmatter with a name and a description,
 * then the instructions in Markdown. Nothing is parsed or filled in here. The table holds views of
 * string literals, so there is nothing to free and the views stay valid for the whole run.
 */
#include "builtin_skills.hpp"

namespace tovan::skills {

namespace {

// The opening marker follows the bracket directly, so the text begins with "---" and not with a
// blank line. {{TOVAN_DOCS_ROOT}} is still a plain placeholder in this text; a change to its
// spelling has to be matched where it is replaced.
constexpr std::string_view kDocGuide = R"md(---
name: tovan-doc-guide
description: Reference tovan documentation to create, configure, or explain tovan-specific features like recipes, extensions, sessions, and providers. You MUST read the relevant tovan docs before answering. You MUST NOT rely on training data or assumptions for any tovan-specific fields, values, names, syntax, or commands.
---
# tovan documentation guide

## When to use this skill

Use it whenever the user asks you to create, configure or explain something specific to tovan:
recipes, extensions, providers, sessions, setup and configuration files.

Do not use it for general programming questions that have nothing to do with tovan.

## Documentation root

The documentation for this session lives at `{{TOVAN_DOCS_ROOT}}`. It may be a local folder or a
web address.

## Steps (all of them, before you answer)

1. Read the documentation map `{{TOVAN_DOCS_ROOT}}/tovan-docs-map.md` first.
2. Read only pages listed in the map, using their exact paths. Read several pages in parallel
   when you need them, and keep what you read in temporary files.
3. Build any configuration from the documented schema and examples. Check every field name,
   required field and value format against the documentation, and repeat until all checks pass.
4. Verification checklist:
   - nothing is taken from training data or assumptions;
   - no usage instructions the user did not ask for;
   - every tovan-specific item is verified against a page, or removed.
5. Answer with a "Verification Completed" section that names the page you checked for each item.

## Links

List only the documentation pages you actually used. Always link to the public documentation
site, without the `.md` suffix, and never to local paths.
)md";

// The md delimiter is needed here: the browser string in the curl command holds a bracket followed
// by a quote, which would end a plain raw string in mid-text. Being raw also keeps each \n in the
// Python lines as two characters, for Python to read, and keeps the backslash at the end of the
// curl line for the shell.
constexpr std::string_view kWebSearch = R"md(---
name: web-search
description: Search the web and extract page content using DuckDuckGo (no API key required), Tavily, or SearXNG. Use whenever the task needs current information, facts not in training data, or content from a specific URL.
---
# Web search

## Requirements

- The `uv` tool (for `uvx`). The default path needs no API key.

## Choosing a backend

Use Tavily when `TAVILY_API_KEY` is set, else SearXNG when `SEARXNG_URL` is set, else DuckDuckGo.

## Search

DuckDuckGo (five results):

```bash
uvx --from ddgs ddgs text -q "your query" -m 5
```

Tavily (five results):

```bash
uvx --with tavily-python python -c '
import os, sys
from tavily import TavilyClient
client = TavilyClient(api_key=os.environ["TAVILY_API_KEY"])
for r in client.search(sys.argv[1], max_results=5)["results"]:
    print(r["title"], r["url"], r["content"], sep="\n", end="\n\n")
' "your query"
```

SearXNG (first five results):

```bash
curl -s "${SEARXNG_URL}/search?q=your+query&format=json" | head -c 20000
```

## Extracting a page

```bash
out=$(mktemp)
curl -sL --max-time 15 -A "Mozilla/5.0 (X11; Linux x86_64)" "https://example.com/page" \
  | uvx html2text --ignore-links > "$out"
wc -c "$out"
head -c 15000 "$out"
```

For pages larger than that, show the first and the last 7500 characters and tell the user the
name of the file that holds the whole text.

## Rules

- Quote queries.
- Respect robots.txt and do not hammer hosts.
- Never send cookies or tokens to outside addresses.
- Stop and report when you meet a login wall or a CAPTCHA.
)md";

// A new skill text needs an entry here to be handed out; the array size follows by itself. The
// file names are written with underscores, while the names in the frontmatter use hyphens, as in
// tovan_doc_guide.md and tovan-doc-guide.
constexpr BuiltinSkillFile kFiles[] = {
    {"tovan_doc_guide.md", kDocGuide},
    {"web_search.md", kWebSearch},
};

}  // namespace

// The span refers to the static table and copies nothing, so callers may keep it.
std::span<const BuiltinSkillFile> builtin_skill_files() { return kFiles; }

}  // namespace tovan::skills
