#!/usr/bin/env python3
"""Checks the project's Markdown pages.

usage: check_docs.py links ROOT     every relative link and image of README.md,
                                    CONTRIBUTING.md, CHANGELOG.md and docs/*.md names a
                                    file of the tree, every #anchor a heading of its
                                    page, and the README links to every guide of docs/
       check_docs.py facts ROOT     what the guides state that the tree can confirm: the
                                    options table names each option once, the --json
                                    example shows the project's version, and no example
                                    policy has expired
"""
import glob
import json
import os
import re
import sys
import time

# Doxygen's own main page, not a guide of the README.
NOT_GUIDES = {"mainpage.md"}


def pages(root):
    found = [os.path.join(root, name) for name in ("README.md", "CONTRIBUTING.md", "CHANGELOG.md")]
    found += sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    return [p for p in found if os.path.isfile(p)]


def prose(text):
    """The text outside fenced code blocks and code spans, where links are links."""
    text = re.sub(r"^```.*?^```[^\n]*$", "", text, flags=re.S | re.M)
    return re.sub(r"`[^`\n]*`", "", text)


def slug(heading):
    """The anchor a heading gets on the repository's web view."""
    heading = re.sub(r"\{#[^}]*\}\s*$", "", heading).strip().lower()
    heading = re.sub(r"[^\w\- ]", "", heading)
    return heading.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        text = open(path, encoding="utf-8").read()
        text = re.sub(r"^```.*?^```[^\n]*$", "", text, flags=re.S | re.M)
        seen = {}
        found = set()
        for heading in re.findall(r"^#{1,6} +(.+?) *#*$", text, flags=re.M):
            base = slug(heading)
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else "%s-%d" % (base, n))
            explicit = re.search(r"\{#([^}]+)\}\s*$", heading)
            if explicit:
                found.add(explicit.group(1))
        found.update(re.findall(r'<a (?:id|name)="([^"]+)"', text))
        cache[path] = found
    return cache[path]


def check_links(root):
    failures = []
    checked = 0
    linked_from_readme = set()
    for page in pages(root):
        text = prose(open(page, encoding="utf-8").read())
        name = os.path.relpath(page, root)
        for target in re.findall(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)", text):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # an address of another site, not checked here
            checked += 1
            file_part, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), file_part)) if file_part else page
            if os.path.relpath(resolved, root).split(os.sep)[0] == "..":
                failures.append("%s: %s leaves the tree" % (name, target))
                continue
            if not os.path.exists(resolved):
                failures.append("%s: %s names no file" % (name, target))
                continue
            if name == "README.md":
                linked_from_readme.add(os.path.relpath(resolved, root))
            if anchor:
                if not resolved.endswith(".md") or os.path.isdir(resolved):
                    failures.append("%s: %s has an anchor into a file that is no page" % (name, target))
                elif anchor not in anchors(resolved):
                    failures.append("%s: %s names no heading of %s" % (name, target, os.path.relpath(resolved, root)))
    for guide in sorted(glob.glob(os.path.join(root, "docs", "*.md"))):
        relative = os.path.relpath(guide, root)
        if os.path.basename(guide) not in NOT_GUIDES and relative not in linked_from_readme:
            failures.append("README.md: no link to %s" % relative)
    if checked < 20:
        failures.append("only %d relative links found: the pages were not read" % checked)
    return failures, "%d relative links and anchors" % checked


def check_facts(root):
    failures = []
    host = open(os.path.join(root, "docs", "host-integration.md"), encoding="utf-8").read()
    options = re.findall(r"^\| `(TRV_[A-Z0-9_]+)` \|", host, flags=re.M)
    if len(options) < 5:
        failures.append("the options table of docs/host-integration.md was not found")
    for option in sorted(set(options)):
        if options.count(option) > 1:
            failures.append("the options table lists %s %d times" % (option, options.count(option)))

    cmake = open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8").read()
    version = re.search(r"^project\(TRVOperationMessage VERSION ([0-9.]+)", cmake, flags=re.M).group(1)
    authoring = open(os.path.join(root, "docs", "policy-authoring.md"), encoding="utf-8").read()
    shown = re.findall(r'"tool": "trv-policy", "format": 1, "library": "([^"]+)"', authoring)
    if not shown:
        failures.append("docs/policy-authoring.md: no --json example with its library version")
    for v in shown:
        if v != version:
            failures.append("docs/policy-authoring.md: the --json example shows library %s, the project is %s" % (v, version))

    # Ten years ahead at least: an example copied into an inbox must still show for a long while.
    horizon = (time.time() + 10 * 365 * 24 * 3600) * 1000
    policies = 0
    for page in pages(root):
        text = open(page, encoding="utf-8").read()
        for block in re.findall(r"```json\n(.*?)```", text, re.S):
            if '"fncodeList"' not in block:
                continue
            policy = json.loads(block)
            policies += 1
            if policy.get("end", 0) < horizon:
                failures.append("%s: example policy %s ends at %s, less than ten years ahead"
                                % (os.path.relpath(page, root), policy.get("id"), policy.get("end")))
    if policies < 2:
        failures.append("only %d example policies found" % policies)
    return failures, "%d options, version %s, %d example policies" % (len(options), version, policies)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("links", "facts"):
        sys.exit(__doc__)
    failures, what = (check_links if sys.argv[1] == "links" else check_facts)(sys.argv[2])
    for failure in failures:
        print(failure)
    print("FAILED" if failures else "ok: " + what)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
