#!/usr/bin/python3
"""Writes goldens.txt: the occurrences of every .ics file here that touch
2024-01-01T00:00Z .. 2025-01-01T00:00Z, worked out with icalendar and
dateutil's rrule, one line each: file, uid, start and end in UTC.

Run with Debian's python3 (python3-icalendar, python3-dateutil):
    /usr/bin/python3 make_goldens.py > goldens.txt
"""
import datetime as dt
import pathlib
import sys
from zoneinfo import ZoneInfo

import icalendar
from dateutil import rrule

UTC = dt.timezone.utc
WINDOWS = {"W. Europe Standard Time": "Europe/Berlin"}
FROM = dt.datetime(2024, 1, 1, tzinfo=UTC)
TO = dt.datetime(2025, 1, 1, tzinfo=UTC)


def zone(prop):
    tzid = prop.params.get("TZID") if hasattr(prop, "params") else None
    if tzid is None:
        return None
    tzid = tzid.strip('"')
    return ZoneInfo(WINDOWS.get(tzid, tzid))


def wall_and_zone(prop):
    """The property's first time as (naive wall time, zone or None, all day)."""
    raw = prop.to_ical().decode()
    if len(raw) == 8:
        return dt.datetime.strptime(raw, "%Y%m%d"), None, True
    if raw.endswith("Z"):
        return dt.datetime.strptime(raw[:-1], "%Y%m%dT%H%M%S"), None, False
    return dt.datetime.strptime(raw, "%Y%m%dT%H%M%S"), zone(prop), False


def instant(wall, tz):
    if tz is None:
        return wall.replace(tzinfo=UTC)
    return wall.replace(tzinfo=tz, fold=0).astimezone(UTC)


def items(event, name):
    props = event.get(name)
    if props is None:
        return []
    if not isinstance(props, list):
        props = [props]
    out = []
    for p in props:
        tz = zone(p)
        for raw in p.to_ical().decode().split(","):
            if len(raw) == 8:
                out.append(dt.datetime.strptime(raw, "%Y%m%d").replace(tzinfo=UTC))
            elif raw.endswith("Z"):
                out.append(dt.datetime.strptime(raw[:-1], "%Y%m%dT%H%M%S").replace(tzinfo=UTC))
            else:
                out.append(instant(dt.datetime.strptime(raw, "%Y%m%dT%H%M%S"), tz))
    return out


def occurrences(path):
    cal = icalendar.Calendar.from_ical(path.read_bytes())
    events = [c for c in cal.walk("VEVENT")]
    overrides = set()
    for e in events:
        if "RECURRENCE-ID" in e:
            wall, tz, _ = wall_and_zone(e["RECURRENCE-ID"])
            overrides.add((str(e["UID"]), instant(wall, tz)))
    out = []
    for e in events:
        if str(e.get("STATUS", "")).upper() == "CANCELLED":
            continue
        wall, tz, all_day = wall_and_zone(e["DTSTART"])
        start = instant(wall, tz)
        if "DTEND" in e:
            ew, etz, _ = wall_and_zone(e["DTEND"])
            length = instant(ew, etz) - start
        elif "DURATION" in e:
            length = e["DURATION"].dt
        else:
            length = dt.timedelta(days=1) if all_day else dt.timedelta(0)
        excluded = set(items(e, "EXDATE"))
        if "RRULE" in e:
            rule = e["RRULE"].to_ical().decode()
            # Dates run naive (their UNTIL is a date too); times run on their zone's wall clock.
            first = wall if all_day else wall.replace(tzinfo=tz or UTC)
            lo, hi = FROM - length - dt.timedelta(days=2), TO + dt.timedelta(days=2)
            if all_day:
                lo, hi = lo.replace(tzinfo=None), hi.replace(tzinfo=None)
            starts = [s.replace(tzinfo=UTC) if all_day else s.astimezone(UTC) if tz is None
                      else instant(s.replace(tzinfo=None), tz)
                      for s in rrule.rrulestr(rule, dtstart=first).between(lo, hi, inc=True)]
            starts += items(e, "RDATE")
        else:
            starts = [start] + items(e, "RDATE")
        starts = sorted(set(s for s in starts if s not in excluded))
        for s in starts:
            end = s + length
            if end < FROM or s > TO:
                continue
            if "RECURRENCE-ID" not in e and (str(e["UID"]), s) in overrides:
                continue
            out.append((s, str(e["UID"]), end))
    out.sort(key=lambda o: o[0])
    return out


def text(t):
    return t.astimezone(UTC).strftime("%Y%m%dT%H%M%SZ")


here = pathlib.Path(__file__).parent
for path in sorted(here.glob("*.ics")):
    for start, uid, end in occurrences(path):
        sys.stdout.write(f"{path.name} {uid} {text(start)} {text(end)}\n")
