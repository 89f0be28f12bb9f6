"""Workbooks the Calc tests write themselves: a flat ODF spreadsheet (.fods) and an Office
Open XML workbook (.xlsx) as Excel saves one, each sheet holding data from A1 and one
array formula, plus the same sheet as CSV for the command-line tool.
"""

import csv
import os
import re
import zipfile
from xml.sax.saxutils import escape, quoteattr


class Formula:
    """A cell holding a formula in the CSV tool's syntax, e.g. Formula("=1/0", "#DIV/0!"):
    the spreadsheet computes it, the tool reads `literal` in its place."""

    def __init__(self, excel, literal):
        self.excel = excel
        self.literal = literal


def housing(examples):
    """The example series: a header row, then years in A, shares in B:D, counts in E."""
    with open(os.path.join(examples, "housing_tenure.csv"), newline="") as source:
        rows = [row for row in csv.reader(line for line in source if not line.startswith("#"))]
    return [rows[0]] + [[float(x) for x in row] for row in rows[1:]]


def cell_position(reference):
    """(row, column) from 0 of a reference such as B7."""
    match = re.fullmatch(r"([A-Z]+)([0-9]+)", reference)
    column = sum((ord(c) - 64) * 26 ** k for k, c in enumerate(reversed(match.group(1)))) - 1
    return int(match.group(2)) - 1, column


def column_name(index):
    name = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


def number_text(x):
    # repr is the shortest text that reads back as the same double.
    return repr(float(x))


def csv_text(rows):
    def field(cell):
        if cell is None:
            return ""
        if isinstance(cell, bool):
            return "TRUE" if cell else "FALSE"
        if isinstance(cell, (int, float)):
            return number_text(cell)
        if isinstance(cell, Formula):
            return cell.literal
        if any(c in cell for c in ',"\n'):
            return '"' + cell.replace('"', '""') + '"'
        return cell

    return "".join(",".join(field(c) for c in row) + "\n" for row in rows)


# Excel's argument syntax to OpenFormula's: A2:B7 -> [.A2:.B7], {1,2;3,4} -> {1;2|3;4},
# TRUE -> TRUE(), and the argument separator ';'.
REFERENCE = re.compile(r"\$?[A-Z]{1,3}\$?[0-9]+(?::\$?[A-Z]{1,3}\$?[0-9]+)?")


def openformula_argument(argument):
    if argument == "":
        return ""
    if argument.startswith('"'):
        return argument
    if argument.startswith("{"):
        return argument.replace(";", "|").replace(",", ";")
    if argument.upper() in ("TRUE", "FALSE"):
        return argument.upper() + "()"
    if REFERENCE.fullmatch(argument):
        return "[" + ":".join("." + part for part in argument.split(":")) + "]"
    return argument


def fods_cell(cell):
    if cell is None:
        return "<table:table-cell/>"
    if isinstance(cell, bool):
        return f'<table:table-cell office:value-type="boolean" office:boolean-value="{str(cell).lower()}"/>'
    if isinstance(cell, (int, float)):
        return f'<table:table-cell office:value-type="float" office:value="{number_text(cell)}"/>'
    if isinstance(cell, Formula):
        return f"<table:table-cell table:formula={quoteattr('of:' + cell.excel)}/>"
    return f'<table:table-cell office:value-type="string"><text:p>{escape(cell)}</text:p></table:table-cell>'


class Sheet:
    """Data from A1 and one array formula of `rows` x `columns` cells with its top-left
    corner at (0, `column`): `odf_formula` in OpenFormula, for the .fods."""

    def __init__(self, name, data, odf_formula, column, rows, columns):
        self.name = name
        self.data = data
        self.odf_formula = odf_formula
        self.column = column
        self.rows = rows
        self.columns = columns


def write_fods(path, sheets):
    tables = []
    for sheet in sheets:
        rows = []
        for i in range(max(len(sheet.data), 1)):
            data = sheet.data[i] if i < len(sheet.data) else []
            cells = [fods_cell(c) for c in data]
            if i == 0:
                cells += ["<table:table-cell/>"] * (sheet.column - len(data))
                cells.append(
                    f"<table:table-cell table:formula={quoteattr('of:' + sheet.odf_formula)} "
                    f'table:number-matrix-columns-spanned="{sheet.columns}" '
                    f'table:number-matrix-rows-spanned="{sheet.rows}"/>')
            rows.append("<table:table-row>" + "".join(cells) + "</table:table-row>")
        tables.append(f"<table:table table:name={quoteattr(sheet.name)}>" + "".join(rows) + "</table:table>")
    with open(path, "w", encoding="utf-8") as out:
        out.write(
            '<?xml version="1.0" encoding="UTF-8"?>\n'
            '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
            'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.3" '
            'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">'
            "<office:body><office:spreadsheet>" + "".join(tables) +
            "</office:spreadsheet></office:body></office:document>\n")


def xlsx_cell(reference, cell):
    if cell is None:
        return ""
    if isinstance(cell, bool):
        return f'<c r="{reference}" t="b"><v>{int(cell)}</v></c>'
    if isinstance(cell, (int, float)):
        return f'<c r="{reference}"><v>{number_text(cell)}</v></c>'
    if isinstance(cell, Formula):
        return f'<c r="{reference}"><f>{escape(cell.excel.lstrip("="))}</f></c>'
    return f'<c r="{reference}" t="inlineStr"><is><t>{escape(cell)}</t></is></c>'


def write_xlsx(path, data, formulas):
    """One sheet: `data` from A1 and array formulas given as (top-left reference, range,
    formula text as Excel stores it, without '=')."""
    rows = {}
    for i, data_row in enumerate(data):
        for j, cell in enumerate(data_row):
            reference = f"{column_name(j)}{i + 1}"
            rows.setdefault(i + 1, []).append((j, xlsx_cell(reference, cell)))
    for top_left, area, text in formulas:
        row, column = cell_position(top_left)
        rows.setdefault(row + 1, []).append(
            (column, f'<c r="{top_left}"><f t="array" ref="{area}">{escape(text)}</f></c>'))
    sheet_rows = "".join(
        f'<row r="{r}">' + "".join(cell for _, cell in sorted(cells)) + "</row>" for r, cells in sorted(rows.items()))
    parts = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            "</Types>",
        "_rels/.rels":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" '
            'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
            'Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
            'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
            '<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" '
            'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" '
            'Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            f"<sheetData>{sheet_rows}</sheetData></worksheet>",
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        for name, text in parts.items():
            package.writestr(name, text)
