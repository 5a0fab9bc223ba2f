#!/usr/bin/env python3
"""Holds a reply the app gave against the type its entry declares, with the
records of the boundary listing: each record's fields present unless the
app may leave them out, none it doesn't list, each of its kind. The sweep
uses it on every value the app answers, so a reply written apart from its
record's description shows."""

# The replies whose value the listing doesn't describe.
UNDESCRIBED = ("bytes", "byMethod", "never")


# What a map's type carries beside its element (what its keys hold, how many
# members it may have): bounds of what the page sends, which a reply isn't held to.
MAP_BOUNDS = ("keys", "maxMembers")


def mismatches(value, expr, records, where="the reply"):
    """What in `value` isn't of the type expression `expr`, one text each."""
    if isinstance(expr, str):
        return scalar_mismatch(value, expr, where)
    (key, inner), = ((key, inner) for key, inner in expr.items() if key not in MAP_BOUNDS)
    if key == "optional":
        return [] if value is None else mismatches(value, inner, records, where)
    if key == "list":
        if not isinstance(value, list):
            return [f"{where} isn't a list: {value!r}"]
        return [m for i, item in enumerate(value) for m in mismatches(item, inner, records, f"{where}[{i}]")]
    if key == "map":
        if not isinstance(value, dict):
            return [f"{where} isn't an object: {value!r}"]
        return [m for k, item in value.items() for m in mismatches(item, inner, records, f"{where}.{k}")]
    if key == "pair":
        if not isinstance(value, list) or len(value) != 2:
            return [f"{where} isn't a pair: {value!r}"]
        return [m for i, (item, e) in enumerate(zip(value, inner)) for m in mismatches(item, e, records,
                                                                                        f"{where}[{i}]")]
    if key == "choice":
        return [] if value in inner else [f"{where} is {value!r}, none of {inner}"]
    if key == "record":
        return record_mismatches(value, inner, records, where)
    return [f"{where}: a type this check doesn't know: {expr!r}"]


def scalar_mismatch(value, kind, where):
    fits = {
        "string": isinstance(value, str),
        "boolean": isinstance(value, bool),
        "integer": isinstance(value, int) and not isinstance(value, bool),
        # A float the app can't write as a number is written as null.
        "number": value is None or (isinstance(value, (int, float)) and not isinstance(value, bool)),
        "any": True,
        "null": value is None,
    }.get(kind)
    if fits is None:
        return [f"{where}: a type this check doesn't know: {kind!r}"]
    return [] if fits else [f"{where} isn't {kind}: {value!r}"]


def fields_of(body, records):
    """A record's fields, its flattened records' first; and whether it keeps unlisted members."""
    fields, rest = [], bool(body.get("rest"))
    for base in body.get("extends", []):
        more, base_rest = fields_of(records[base], records)
        fields += more
        rest = rest or base_rest
    return fields + body["fields"], rest


def record_mismatches(value, name, records, where):
    if not isinstance(value, dict):
        return [f"{where} isn't a {name} object: {value!r}"]
    record = records[name]
    if "variants" in record:
        tag = value.get(record["tag"])
        body = next((v for v in record["variants"] if v["name"] == tag), None)
        if body is None:
            return [f"{where} has the {record['tag']} {tag!r}, no variant of {name}"]
        fields, rest = fields_of(body, records)
        listed = {record["tag"]}
    else:
        fields, rest = fields_of(record, records)
        listed = set()
    found = []
    for field in fields:
        key = field["key"]
        listed.add(key)
        if key not in value:
            if "omitted" not in field:
                found.append(f"{where} ({name}) lacks `{key}`")
            continue
        found += mismatches(value[key], field["type"], records, f"{where}.{key}")
    if not rest:
        found += [f"{where} ({name}) has `{key}`, which its record doesn't list" for key in sorted(set(value) - listed)]
    return found


def reply_mismatches(value, reply, records):
    """What in a successful reply isn't of its entry's declared reply."""
    if isinstance(reply, str) and reply in UNDESCRIBED:
        return []
    return mismatches(value, reply, records)
