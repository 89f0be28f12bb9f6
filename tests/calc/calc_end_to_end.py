#!/usr/bin/python3
"""The worksheet functions in LibreOffice Calc, headless, against the command-line tool.

Writes one .fods workbook with a sheet per case (data from A1, one array formula), has
Calc recalculate it with our extension, reads every result cell back through UNO (full
double precision) and compares it with `calyndra eval` on the same sheet as CSV: texts
exactly, numbers within 1e-12 relative. Then the Function Wizard's texts, and an .xlsx
written as Excel stores the add-in's calls, opened, recalculated, saved and opened again.

usage: calc_end_to_end.py CALYNDRA OXT EXAMPLES WORK [--only NAME]
"""

import sys

sys.dont_write_bytecode = True  # nothing of the test run lands in the source tree

import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from office import Office, file_url, properties  # noqa: E402
from workbook import (Formula, Sheet, cell_position, column_name, csv_text, housing, openformula_argument,  # noqa: E402
                      write_fods, write_xlsx)

# Doubles that went through the same code on the same machine agree to the last bit; the
# tolerance only absorbs a different order of summation, were Calc's call ever to differ.
RELATIVE_TOLERANCE = 1e-12

# Calc's own error codes for a formula cell, as FormulaResultType2 and getError() give them.
ERROR_RESULT = 4
ERR_ARGUMENT = 504  # Err:504, an error value inside a range argument
ERR_DIVISION = 532  # #DIV/0!, passed on as it is by an argument that is one cell or a value
ERR_NAME = 525  # #NAME?, an unknown function

PREFIX = "_XLL."  # how Calc names our functions in files (the add-in's service name)


class Case:
    """A formula over a sheet. `calc_reads` gives the arguments as Calc passes them where
    Calc cannot express what Excel would see (documented in the README); the tool then
    evaluates those. `calc_error` expects Calc's own error instead of a result."""

    def __init__(self, name, function, args, sheet, calc_reads=None, calc_error=None):
        self.name = name
        self.function = function
        self.args = args
        self.sheet = sheet
        self.calc_reads = calc_reads
        self.calc_error = calc_error


def changed(sheet, **cells):
    """A copy of the sheet with cells (given as A1=value) replaced."""
    copy = [list(row) for row in sheet]
    for reference, value in cells.items():
        row, column = cell_position(reference)
        while len(copy) <= row:
            copy.append([])
        while len(copy[row]) <= column:
            copy[row].append(None)
        copy[row][column] = value
    return copy


def cases(data):
    series = ["A2:A16", "B2:D16", "E2:E16"]
    csm, mlr, glob = "vantorelCSM", "vantorelMLR", "vantorelCSMGlobal"
    return [
        # Results, with arguments omitted at the end and in the middle.
        Case("csm_shares_only", csm, ["A2:A16", "B2:D16"], data),
        Case("csm_extrapolated", csm, series + ["10"], data),
        Case("csm_memory_1", csm, series + ["5", "0.9", "1"], data),
        Case("csm_bootstrap", csm, series + ["5", "0.95", "0", "200"], data),
        Case("csm_bootstrap_memory_1", csm, series + ["3", "", "1", "100"], data),
        Case("csm_guessed_start", csm, series + ["5", "", "", "", "FALSE"], data),
        Case("csm_counts_omitted", csm, ["A2:A16", "B2:D16", "", "4"], data),
        Case("csm_logical_cell", csm, series + ["5", "", "", "", "G1"], changed(data, G1=False)),
        Case("csm_logical_count", csm, series + ["2"], changed(data, E3=True)),
        Case("csm_numeric_text", csm, series + ["2"], changed(data, B3="0.5")),
        Case("csm_global", glob, series + ["5", "", "", "", "", "4"], data),
        Case("mlr_shares_only", mlr, ["A2:A16", "B2:D16"], data),
        Case("mlr_times_listed", mlr, series + ["{2025,2030}"], data),
        Case("mlr_times_range", mlr, series + ["G2:G4", "0.8"], changed(data, G2=2021.0, G3=2022.0, G4=2030.0)),
        # Error messages reachable from Calc.
        Case("no_data", csm, [], data),
        Case("header_in_range", csm, ["A1:A16", "B1:D16", "E1:E16"], data),
        Case("empty_cell_in_times", csm, series, changed(data, A5=None)),
        Case("empty_rows_below", mlr, ["A2:A20", "B2:D20", "E2:E20"], data),
        Case("empty_count", csm, series, changed(data, E7=None)),
        Case("text_in_shares", mlr, series, changed(data, C4="n/a")),
        Case("lengths_differ", csm, ["A2:A15", "B2:D16", "E2:E16"], data),
        Case("counts_length", mlr, ["A2:A16", "B2:D16", "E2:E10"], data),
        Case("not_a_vector", csm, ["A2:B16", "B2:D16"], data),
        Case("conf_too_high", csm, series + ["5", "1.5"], data),
        Case("conf_zero", mlr, series + ["5", "0"], data),
        Case("conf_text", mlr, series + ["5", '"high"'], data),
        Case("conf_empty_text", mlr, series + ["5", '""'], data),
        Case("conf_empty_range", mlr, series + ["5", "G1:G1"], data),
        Case("memory_text", csm, series + ["5", "", '"1"'], data),
        Case("memory_negative", csm, series + ["5", "", "-1"], data),
        Case("memory_too_long", csm, series + ["5", "", "30"], data),
        Case("iterations_negative", csm, series + ["5", "", "", "-3"], data),
        Case("use_mma_number", csm, series + ["5", "", "", "", "2"], data),
        Case("use_mma_text", csm, series + ["5", "", "", "", '"yes"'], data),
        Case("extrapolation_negative", csm, series + ["-2"], data),
        Case("extrapolation_text", mlr, series + ['"soon"'], data),
        Case("starts_zero", glob, series + ["", "", "", "", "", "0"], data),
        Case("starts_too_many", glob, series + ["", "", "", "", "", "1001"], data),
        Case("one_year", csm, ["A2:A2", "B2:D2"], data),
        Case("mlr_one_year", mlr, ["A2:A2", "B2:D2"], data),
        Case("times_out_of_order", csm, series, changed(data, A4=2005.0)),
        Case("counts_all_zero", csm, series, changed(data, **{f"E{r}": 0.0 for r in range(2, 17)})),
        Case("count_too_large", mlr, series, changed(data, E3=1e13)),
        Case("share_negative", csm, series, changed(data, B3=-0.25)),
        Case("starts_fraction", glob, series + ["", "", "", "", "", "2.5"], data),
        Case("extrapolation_too_long", csm, series + ["2000000"], data),
        Case("extrapolation_too_far", mlr, series + ["1e300"], data),
        Case("too_many_parameters", csm, series + ["", "", "8"], data),
        Case("bootstrap_too_large", csm, series + ["", "", "", "10000000"], data),
        # What Calc cannot express (see the README): a reference to one empty cell reads
        # as 0, a logical is the number 1 or 0, and an error value never reaches the add-in.
        Case("conf_empty_cell", mlr, series + ["5", "G1"], data, calc_reads=series + ["5", "0"]),
        Case("use_mma_empty_cell", csm, series + ["5", "", "", "", "G1"], data,
             calc_reads=series + ["5", "", "", "", "FALSE"]),
        Case("use_mma_one", csm, series + ["5", "", "", "", "1"], data,
             calc_reads=series + ["5", "", "", "", "TRUE"]),
        Case("error_in_counts", csm, series, changed(data, E3=Formula("=1/0", "#DIV/0!")), calc_error=ERR_ARGUMENT),
        Case("error_as_conf_cell", mlr, series + ["5", "G1"], changed(data, G1=Formula("=1/0", "#DIV/0!")),
             calc_error=ERR_DIVISION),
    ]


def evaluate(calyndra, work, name, sheet, function, args):
    """The tool's result as rows of numbers and texts."""
    path = os.path.join(work, name + ".csv")
    with open(path, "w") as out:
        out.write(csv_text(sheet))
    formula = f"={function}({','.join(args)})"
    run = subprocess.run([calyndra, "eval", path, formula, "--format", "json"], capture_output=True, text=True)
    if run.returncode not in (0, 1):
        raise RuntimeError(f"{name}: calyndra eval {formula} failed ({run.returncode}): {run.stderr}")
    return json.loads(run.stdout)


def calc_cell(cell):
    """A result cell as Calc holds it: ("error", code), a number or a text."""
    if cell.getError() != 0:
        return ("error", cell.getError())
    if cell.FormulaResultType2 == ERROR_RESULT:
        return ("error", cell.getError())
    if cell.FormulaResultType2 == 1:  # com.sun.star.sheet.FormulaResult.VALUE
        return cell.getValue()
    return cell.getString()


def same(expected, actual):
    if isinstance(expected, str):
        return isinstance(actual, str) and expected == actual
    if not isinstance(actual, float) or isinstance(actual, bool):
        return False
    if math.isnan(expected) or math.isnan(actual):
        return False
    return abs(expected - actual) <= RELATIVE_TOLERANCE * max(abs(expected), abs(actual)) or expected == actual


def compare(name, expected, read_cell):
    """Every cell of the tool's table against Calc's; returns the list of differences."""
    problems = []
    for i, row in enumerate(expected):
        for j, value in enumerate(row):
            actual = read_cell(i, j)
            if not same(value, actual):
                problems.append(f"{name}: cell ({i + 1}, {j + 1}): calyndra eval {value!r}, Calc {actual!r}")
    return problems


def first_column(sheet):
    # Right of the data and of the cells the cases add (G), so that no formula refers to itself.
    return max(10, max(len(row) for row in sheet) + 2)


def check_workbook(office, calyndra, work, all_cases):
    sheets, expected = [], {}
    for case in all_cases:
        expected[case.name] = evaluate(calyndra, work, case.name, case.sheet, case.function,
                                       case.calc_reads if case.calc_reads is not None else case.args)
        rows, columns = len(expected[case.name]), len(expected[case.name][0])
        odf = f"={PREFIX}{case.function.upper()}({';'.join(openformula_argument(a) for a in case.args)})"
        sheets.append(Sheet(case.name, case.sheet, odf, first_column(case.sheet), rows, columns))
    path = os.path.join(work, "cases.fods")
    write_fods(path, sheets)
    document = office.load(path)
    problems = []
    try:
        document.calculateAll()
        for case, sheet in zip(all_cases, sheets):
            table = document.Sheets.getByName(case.name)

            def read(i, j, table=table, sheet=sheet):
                return calc_cell(table.getCellByPosition(sheet.column + j, i))

            if case.calc_error is not None:
                actual = read(0, 0)
                if actual != ("error", case.calc_error):
                    problems.append(f"{case.name}: Calc should show error {case.calc_error}, shows {actual!r}")
                tool = expected[case.name][0][0]
                if not (isinstance(tool, str) and tool.startswith("Error: ")):
                    problems.append(f"{case.name}: calyndra eval should give an error text, gives {tool!r}")
                continue
            problems += compare(case.name, expected[case.name], read)
    finally:
        document.close(True)
    return problems


def parse_functions(calyndra):
    """The records as `calyndra functions` lists them: name -> (help, [(argument, help)])."""
    text = subprocess.run([calyndra, "functions"], capture_output=True, text=True, check=True).stdout
    records = {}
    for block in text.strip().split("\n\n"):
        lines = block.split("\n")
        name = lines[0].split(" (category ")[0]
        arguments = [re.fullmatch(r"  \d+\. ([^:]+): (.*)", line).groups() for line in lines[2:]]
        records[name] = (lines[1].strip(), arguments)
    return records


def check_function_wizard(office, calyndra):
    """Calc's function list shows each function with the records' texts, every argument
    optional, in the Add-In category (Calc's categories are fixed)."""
    records = parse_functions(calyndra)
    descriptions = office.context.ServiceManager.createInstanceWithContext(
        "com.sun.star.sheet.FunctionDescriptions", office.context)
    shown = {}
    for i in range(descriptions.Count):
        values = {p.Name: p.Value for p in descriptions.getByIndex(i)}
        shown[values["Name"]] = values
    problems = []
    add_in_category = 11  # com.sun.star.sheet.FunctionCategory ADDIN
    for name, (help_text, arguments) in records.items():
        values = shown.get(name.upper())
        if values is None:
            problems.append(f"Function Wizard: {name} is missing")
            continue
        if values["Description"] != help_text:
            problems.append(f"Function Wizard: {name}: description {values['Description']!r}")
        if values["Category"] != add_in_category:
            problems.append(f"Function Wizard: {name}: category {values['Category']}")
        got = [(a.Name, a.Description, a.IsOptional) for a in values["Arguments"]]
        want = [(a, h, True) for a, h in arguments]
        if got != want:
            problems.append(f"Function Wizard: {name}: arguments {got!r}, expected {want!r}")
    return problems


def saved_formulas(path):
    with zipfile.ZipFile(path) as package:
        sheet = package.read("xl/worksheets/sheet1.xml").decode()
    return re.findall(r"<f[^>]*>([^<]*)</f>", sheet)


def check_xlsx(office, calyndra, work, data):
    """An .xlsx as Excel saves it with the add-in: the calls behind the _xll. prefix open
    as ours; Calc saves them in the same form and opens its own file again. A call stored
    without the prefix is either ours or Calc's #NAME? (Calc 7.4 does not map it)."""
    series = ["A2:A16", "B2:D16", "E2:E16"]
    calls = [("H1", "vantorelCSM", series + ["5"]), ("H30", "vantorelMLR", series + ["3", "0.9"]),
             ("H60", "vantorelMLR", ["A2:A16", "B2:D16"])]
    prefixed = [True, True, False]
    expected, formulas = [], []
    for (top_left, function, args), with_prefix in zip(calls, prefixed):
        result = evaluate(calyndra, work, "xlsx_" + top_left, data, function, args)
        expected.append(result)
        row = int(top_left[1:])
        area = f"{top_left}:{column_name(7 + len(result[0]) - 1)}{row + len(result) - 1}"
        name = ("_xll." if with_prefix else "") + function
        formulas.append((top_left, area, f"{name}({','.join(args)})"))
    original = os.path.join(work, "excel.xlsx")
    write_xlsx(original, data, formulas)
    resaved = os.path.join(work, "resaved.xlsx")
    problems = []
    for path in (original, resaved):
        document = office.load(path)
        try:
            document.calculateAll()
            table = document.Sheets.getByIndex(0)
            for (top_left, function, _), with_prefix, result in zip(calls, prefixed, expected):
                row = int(top_left[1:]) - 1

                def read(i, j, row=row, table=table):
                    return calc_cell(table.getCellByPosition(7 + j, row + i))

                label = f"{os.path.basename(path)} {top_left}"
                if not with_prefix and read(0, 0) == ("error", ERR_NAME):
                    print(f"note: {label}: {function} without the _xll. prefix is #NAME? in this Calc")
                    continue
                problems += compare(label, result, read)
            if path == original:
                document.storeToURL(file_url(resaved), properties(FilterName="Calc MS Excel 2007 XML"))
        finally:
            document.close(True)
    for text, with_prefix in zip(saved_formulas(resaved), prefixed):
        if with_prefix and not text.lower().startswith("_xll.vantorel"):
            problems.append(f"resaved.xlsx: Calc saved the call as {text!r}, not behind _xll.")
    return problems


def check_office_log(path):
    """The extension writes warnings and errors only, as "calyndra: <severity>: ...": no
    trace, debug or info record of the fits reaches the office's output."""
    with open(path, "rb") as log:
        text = log.read().decode("utf-8", "replace")
    chatter = [line for line in text.splitlines()
               if re.search(r"\[(trace|debug|info)\]", line) or re.match(r"calyndra: (trace|debug|info):", line)]
    if chatter:
        return [f"the office's output has {len(chatter)} log records below warning, e.g. {chatter[0]!r}"]
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("calyndra")
    parser.add_argument("oxt")
    parser.add_argument("examples")
    parser.add_argument("work")
    parser.add_argument("--only", help="run only the cases whose name contains this text")
    options = parser.parse_args()
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    data = housing(options.examples)
    selected = [c for c in cases(data) if options.only is None or options.only in c.name]
    with Office(os.path.join(options.work, "office"), options.oxt) as office:
        problems = check_workbook(office, options.calyndra, options.work, selected)
        if options.only is None:
            problems += check_function_wizard(office, options.calyndra)
            problems += check_xlsx(office, options.calyndra, options.work, data)
    problems += check_office_log(office.log_path)
    for problem in problems:
        print(problem)
    print(f"{len(selected)} cases, {len(problems)} differences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
