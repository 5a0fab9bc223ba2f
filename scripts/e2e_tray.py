#!/usr/bin/env python3
"""The app's tray item as the end-to-end checks read and click it: its
StatusNotifierItem and menu over the session bus (busctl).

Standard library only.
"""

import json
import os
import subprocess

from e2e_driver import expect

TRAY_BUS_NAME = "ai.marrowby.quorlin"
TRAY_PATH = "/StatusNotifierItem/ai_marrowby_quorlin"


def busctl(*args):
    result = subprocess.run(["busctl", f"--address={os.environ['DBUS_SESSION_BUS_ADDRESS']}", "--json=short", *args],
                            capture_output=True, text=True, timeout=10)
    expect(result.returncode == 0, f"busctl {' '.join(args)}: {result.stderr.strip()}")
    return json.loads(result.stdout) if result.stdout.strip() else None


def tray_title():
    """The text beside the tray icon (the indicator's label)."""
    return busctl("get-property", TRAY_BUS_NAME, TRAY_PATH, "org.kde.StatusNotifierItem", "XAyatanaLabel")["data"]


def tray_menu():
    """The tray menu's items as (id, label, enabled), separators left out."""
    layout = busctl("call", TRAY_BUS_NAME, TRAY_PATH + "/Menu", "com.canonical.dbusmenu", "GetLayout", "iias",
                    "--", "0", "-1", "0")["data"][1]
    items = []
    for child in layout[2]:
        item_id, props, _ = child["data"]
        if props.get("type", {}).get("data") == "separator":
            continue
        # A label on the bus writes a literal "_" twice (a single one marks a mnemonic).
        label = props.get("label", {}).get("data", "").replace("__", "\0").replace("_", "").replace("\0", "_")
        items.append((item_id, label, props.get("enabled", {}).get("data", True)))
    return items


def click_tray_item(label):
    items = [item for item in tray_menu() if item[1] == label]
    expect(items, f"the tray menu has no {label!r}")
    busctl("call", TRAY_BUS_NAME, TRAY_PATH + "/Menu", "com.canonical.dbusmenu", "Event", "isvu",
           "--", str(items[0][0]), "clicked", "s", "", "0")
