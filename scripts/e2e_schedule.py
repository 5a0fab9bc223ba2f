"""End-to-end checks of the Schedule page's task form in the window: a
double click on "Save the task" saves one task and empties the form; the
week shows the coming times of a paused task as paused; and the form's date
and time field reads in the page's language (Korean here), not in the
process locale's. Screenshots: schedule-paused.png, schedule-ko.png.

Used by e2e_desktop.py; standard library only.
"""

import os
import secrets
import time

from e2e_agent import literal, local_minute, one, open_page, schedule_call, text
from e2e_attention import FakeNotifications, back_to_english, choose_language, close_to_tray, nav_button, text as text_in
from e2e_driver import Failed, element_id, expect, wait_for
from e2e_pages import shoot, shoot_element


def double_click(d, element):
    """Two presses of the mouse in a row on the element, as a person's double click."""
    d.script("arguments[0].scrollIntoView({block: 'center'});", element)
    presses = [{"type": "pointerMove", "origin": element, "x": 0, "y": 0}]
    presses += [{"type": kind, "button": 0} for kind in ("pointerDown", "pointerUp", "pointerDown", "pointerUp")]
    d.call("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                             "parameters": {"pointerType": "mouse"}, "actions": presses}]})
    d.call("DELETE", "/actions")


def tasks_named(d, name):
    return [t for t in schedule_call(d, "tasks", {})["tasks"] if t["name"] == name]


def value_of(d, element):
    return d.call("GET", f"/element/{element_id(element)}/property/value")


def show_week_of_next_hour(d, lang="en"):
    """The schedule page opens on this week; the first coming time of an
    hourly task is the next full hour, which late on a Sunday is next week's."""
    if time.localtime(time.time() + 3600).tm_wday == 0 and time.localtime().tm_wday == 6:
        label = text_in("schedule.calendar.next", lang)
        d.click(one(d, "the next week", f"//button[normalize-space()={literal(label)}]"))


def check_schedule_form_saves_once(d, artifacts, main_window):
    name = "Hourly backup " + secrets.token_hex(3)
    open_page(d, "app.nav.schedule")
    form = f"//form[h2[normalize-space()={literal(text('schedule.form.title'))}]]"

    def field(key, tag):
        return one(d, f"the field {text(key)!r}",
                   f"{form}//label[span[normalize-space()={literal(text(key))}]]//{tag}")
    name_field = field("schedule.form.name", "input")
    prompt_field = field("schedule.form.prompt", "textarea")
    d.type(name_field, name)
    d.type(prompt_field, "Copy the photos to the backup disk.")
    repeat = field("schedule.form.repeat", "select")
    d.script("const select = arguments[0];"
             "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'hourly');"
             "select.dispatchEvent(new Event('change', {bubbles: true}));", repeat)
    save = one(d, "the save button", f"{form}//button[normalize-space()={literal(text('schedule.form.save'))}]")
    double_click(d, save)
    wait_for("the form to empty", lambda: value_of(d, name_field) == "" and value_of(d, prompt_field) == "")
    time.sleep(1.0)  # a second task would have been saved by now
    saved = tasks_named(d, name)
    expect(len(saved) == 1, f"a double click saved {len(saved)} tasks")
    try:
        pause = text("schedule.page.pause").replace("{name}", name)
        d.click(one(d, "the pause button", f"//button[normalize-space()={literal(pause)}]"))
        show_week_of_next_hour(d)
        week = one(d, "the week", "//ol[contains(@class, 'schedule-week')]")
        paused = f"//li[contains(@class, 'schedule-occurrence') and contains(@class, 'paused')][contains(., {literal(name)})]"
        one(d, "a paused time of the task", paused)
        expect(not d.find(f"//li[contains(@class, 'schedule-occurrence')][contains(., {literal(name)})]"
                          f"[contains(., {literal(text('schedule.state.upcoming'))})]"),
               "a paused task's time still says it is coming up")
        shoot_element(d, week, artifacts, "schedule-paused.png")

        # In Korean the date and time field follows the page, not the process locale.
        choose_language(d, "ko")
        d.click(nav_button(d, "app.nav.schedule"))
        start = one(d, "the first time field", "//input[@type='datetime-local']")
        show_week_of_next_hour(d, "ko")
        expect(d.script("return navigator.language") == "ko",
               f"the web view's language is {d.script('return navigator.language')!r}")
        one(d, "the paused time in Korean",
            f"{paused}[contains(., {literal(text_in('schedule.page.paused', 'ko'))})]")
        d.script("arguments[0].scrollIntoView({block: 'start'});", start)
        shoot(d, artifacts, "schedule-ko.png")
        d.script("arguments[0].scrollIntoView({block: 'start'});", one(d, "the week", "//ol[contains(@class, 'schedule-week')]"))
        shoot(d, artifacts, "schedule-ko-week.png")
    finally:
        back_to_english(d, main_window)
        for task in tasks_named(d, name):
            schedule_call(d, "deleteTask", {"id": task["id"]})


def check_reminder_names_its_task(d, main_window):
    """A reminder due while the window is closed to the tray: its
    notification is titled with the task's name, its text below."""
    notes = FakeNotifications()
    d.defer("the notification server", notes.stop)
    name = "Stretch break " + secrets.token_hex(3)
    d.defer("the window", back_to_english, d, main_window)
    close_to_tray(main_window)
    schedule_call(d, "saveTask", {"task": {"name": name, "prompt": "Stand up and stretch.", "kind": "remind",
                                           "schedule": {"start": local_minute(time.time() * 1000),
                                                        "repeat": {"type": "once"}}}})
    for task in tasks_named(d, name):
        d.defer("the reminder", schedule_call, d, "deleteTask", {"id": task["id"]})
    d.defer("the notices", schedule_call, d, "markRead", {})
    def told():
        runs = [r for r in schedule_call(d, "runs", {})["runs"] if r["name"] == name]
        expect(not runs or runs[0]["state"] in ("waiting", "running", "done"), f"the reminder's run is {runs!r}")
        return [n for n in notes.shown() if n["body"] == "Stand up and stretch."]
    try:
        note = wait_for("the reminder's notification", told, timeout=120)[0]
    except Exception as error:
        raise Failed(f"{error}; shown: {notes.shown()!r}; runs: "
                     f"{[r for r in schedule_call(d, 'runs', {})['runs'] if r['name'] == name]!r}") from None
    expect(note["title"] == text("schedule.native.remindNamed").replace("{name}", name), f"the notification reads {note!r}")


def schedule_checks(artifacts, main_window):
    def run(d):
        check_schedule_form_saves_once(d, artifacts, main_window)

    def reminder(d):
        check_reminder_names_its_task(d, main_window)
    run.__name__ = check_schedule_form_saves_once.__name__
    reminder.__name__ = check_reminder_names_its_task.__name__
    return [run, reminder]
