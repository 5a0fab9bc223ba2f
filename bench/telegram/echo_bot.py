#!/usr/bin/python3
"""The reference: an echo bot on python-telegram-bot 13 (Debian's
python3-python-telegram-bot), pointed at the fake Bot API. It answers every
text with the same text in HTML parse mode and prints one line per update it
took, so the driver can time them.

    echo_bot.py ORIGIN TOKEN
"""
import html
import sys
import warnings

# Debian's build uses the system urllib3, which the library warns about.
warnings.filterwarnings("ignore", message="python-telegram-bot is using upstream urllib3")

from telegram import ParseMode  # noqa: E402
from telegram.ext import Filters, MessageHandler, Updater  # noqa: E402


def main():
    origin, token = sys.argv[1], sys.argv[2]
    updater = Updater(token=token, base_url=origin + "/bot", base_file_url=origin + "/file/bot", use_context=True)

    def echo(update, context):
        print("in", flush=True)
        context.bot.send_message(chat_id=update.effective_chat.id, text=html.escape(update.message.text),
                                 parse_mode=ParseMode.HTML, disable_web_page_preview=True)

    updater.dispatcher.add_handler(MessageHandler(Filters.text, echo))
    updater.start_polling(poll_interval=0.0, timeout=50, drop_pending_updates=True)
    print("ready", flush=True)
    sys.stdin.read()  # runs until the driver closes our input
    updater.stop()


if __name__ == "__main__":
    main()
