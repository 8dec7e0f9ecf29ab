#!/usr/bin/env python3
"""Validates the policy examples of the docs pages and the demo's sample policies
against docs/policy.schema.json, and shows that mistyped fields are rejected.

usage: check_policy_schema.py SCHEMA PAGE [PAGE...] [--demo TRV_DEMO]
"""
import json
import re
import subprocess
import sys

import jsonschema


def page_policies(path):
    """Every ```json block of a page that is a policy (it has a fncodeList)."""
    text = open(path, encoding="utf-8").read()
    blocks = re.findall(r"```json\n(.*?)```", text, re.S)
    return [json.loads(b) for b in blocks if '"fncodeList"' in b]


def main():
    schema = json.load(open(sys.argv[1], encoding="utf-8"))
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)

    args = sys.argv[2:]
    demo = None
    if "--demo" in args:
        demo = args[args.index("--demo") + 1]
        del args[args.index("--demo"):args.index("--demo") + 2]
    policies = []
    for page in args:
        found = page_policies(page)
        if not found:
            sys.exit("expected policy examples in %s, found none" % page)
        policies += [(page, p) for p in found]
    if demo:
        samples = json.loads(subprocess.run([demo, "--sample-policies"], check=True, capture_output=True).stdout)
        if len(samples) < 5:
            sys.exit("expected the demo's sample inbox, got %d policies" % len(samples))
        policies += [("demo " + p["id"], p) for p in samples]

    failures = []
    for name, policy in policies:
        for error in validator.iter_errors(policy):
            failures.append("%s: %s at %s" % (name, error.message, list(error.absolute_path)))

    # Mistyped fields, each in an otherwise valid policy, must be rejected.
    base = policies[0][1]
    mistakes = {
        "matchCount as text": ("matchCount", "2"),
        "matchCount not whole": ("matchCount", 2.5),
        "fncodeList as an array": ("fncodeList", [base["fncodeList"]]),
        "createdAt as text": ("createdAt", "yesterday"),
        "pushType in capitals": ("window", dict(base["window"], pushType="Broadcast")),
        "border as text": ("window", dict(base["window"], border="true")),
        "image inside window": ("window", dict(base["window"], image="https://cdn.example.com/a.png")),
        "misspelt field": ("matchcount", 0),
    }
    for name, (field, value) in mistakes.items():
        wrong = dict(base)
        wrong[field] = value
        if validator.is_valid(wrong):
            failures.append("mistyped policy accepted: " + name)

    for failure in failures:
        print(failure)
    print("%d policies valid, %d mistyped ones rejected" % (len(policies), len(mistakes)) if not failures else "FAILED")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
