#!/usr/bin/env python3
"""Reads every file in a folder with Python's tomllib, an independent TOML
reader, and prints one JSON object mapping each file name to
{"value": TAGGED} or {"error": MESSAGE}.

Usage: tomllib_tagged.py FOLDER

TAGGED keeps TOML's types apart: a table is a JSON object, an array a JSON
array, and a scalar a pair [type, value] with type "str", "int", "float",
"bool", "datetime", "date" or "time" (dates and times in ISO form, floats
that JSON can't hold as "nan", "inf" or "-inf").

tomllib accepts integers of any size; TOML (and our reader) allows 64 bits,
so a larger one counts as an error here.
"""
import datetime
import json
import math
import os
import sys
import tomllib

INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1


def tag(value):
    if isinstance(value, dict):
        return {key: tag(item) for key, item in value.items()}
    if isinstance(value, list):
        return [tag(item) for item in value]
    if isinstance(value, bool):
        return ["bool", value]
    if isinstance(value, int):
        if not INT64_MIN <= value <= INT64_MAX:
            raise ValueError("integer out of range")
        return ["int", value]
    if isinstance(value, float):
        if math.isnan(value):
            return ["float", "nan"]
        if math.isinf(value):
            return ["float", "inf" if value > 0 else "-inf"]
        return ["float", value]
    if isinstance(value, str):
        return ["str", value]
    if isinstance(value, datetime.datetime):
        return ["datetime", value.isoformat()]
    if isinstance(value, datetime.date):
        return ["date", value.isoformat()]
    if isinstance(value, datetime.time):
        return ["time", value.isoformat()]
    raise TypeError(f"unexpected {type(value)}")


def main():
    folder = sys.argv[1]
    results = {}
    for name in os.listdir(folder):
        try:
            with open(os.path.join(folder, name), "rb") as f:
                results[name] = {"value": tag(tomllib.load(f))}
        except (tomllib.TOMLDecodeError, UnicodeDecodeError, ValueError) as e:
            results[name] = {"error": str(e)}
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
