#!/usr/bin/python3
"""Takes the README's picture of Calc: a real Calc window on an Xvfb display, with the
housing example and a vantorelCSM result, our extension registered from the package.

usage: calc_screenshot.py OXT EXAMPLES OUTPUT.png
"""

import os
import subprocess
import sys
import tempfile
import time

import uno

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "calc"))

from office import Office  # noqa: E402
from workbook import Sheet, housing, write_fods  # noqa: E402

WIDTH, HEIGHT = 1680, 720


def free_display():
    for number in range(99, 140):
        if not os.path.exists(f"/tmp/.X{number}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return f":{number}"
    raise RuntimeError("no free X display number")


def main():
    oxt, examples, output = sys.argv[1:4]
    data = housing(examples)
    with tempfile.TemporaryDirectory(prefix="calyndra-screenshot.") as work:
        book = os.path.join(work, "housing.fods")
        # The fit to 2005-2020, extrapolated to 2025 (periods count from the first year).
        formula = "=_XLL.VANTORELCSM([.A2:.A16];[.B2:.D16];[.E2:.E16];21)"
        write_fods(book, [Sheet("Housing", data, formula, 6, 1, 1)])
        display = free_display()
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)
            with Office(os.path.join(work, "office"), oxt, display=display) as office:
                document = office.load(book, hidden=False)
                document.calculateAll()
                sheet = document.Sheets.getByIndex(0)
                # The result's first cell states its size, "(rows, columns)": enter the
                # formula again over exactly that area, as a user would.
                corner = sheet.getCellByPosition(6, 0)
                rows, columns = (int(n) for n in corner.getString().strip("()").split(","))
                area = sheet.getCellRangeByPosition(6, 0, 6 + columns - 1, rows - 1)
                area.setArrayFormula(corner.getFormula().strip("{}"))
                document.calculateAll()
                # Four decimals, as a user would format it, and columns wide enough for them.
                formats = document.NumberFormats
                locale = uno.createUnoStruct("com.sun.star.lang.Locale")
                key = formats.queryKey("0.0000", locale, False)
                if key == -1:
                    key = formats.addNew("0.0000", locale)
                sheet.getCellRangeByPosition(7, 1, 6 + columns - 1, rows - 1).NumberFormat = key
                area.Columns.OptimalWidth = True
                window = document.CurrentController.Frame.ContainerWindow
                window.setPosSize(0, 0, WIDTH, HEIGHT, 15)
                # Show the formula in the formula bar.
                document.CurrentController.select(sheet.getCellRangeByName("G1"))
                time.sleep(4)  # let the window draw
                subprocess.run(["import", "-display", display, "-window", "root", output], check=True)
                document.close(True)
        finally:
            xvfb.terminate()
            xvfb.wait()
    print(output)


if __name__ == "__main__":
    main()
