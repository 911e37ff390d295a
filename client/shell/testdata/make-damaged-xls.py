# Makes the damaged .xls fixtures of the import tests: a sound workbook of
# three patients written with xlwt, then one cell record renamed to a record
# type that readers skip, as a damaged sector does. libfreexl reads the
# result without a complaint, with that cell missing.
#
#   /usr/bin/python3 make-damaged-xls.py   (in this folder)
import io
import struct
import xlwt

HEADER = ['編號', '英文名稱', '中文名稱', '登記日期', '出生日期', '身份證', '電話', '手提電話',
          '緊急聯絡人', '聯絡人電話', '性別', '地址', '備註']
PATIENTS = [[5001, 'CHAN TAI MAN', '陳大文', '2020/1/2', '1970/2/3', 'A123456(7)', '23456789', '91234567',
             'CHAN SIU MAN', '98765432', '男', '香港九龍彌敦道 1 號', '糖尿病'],
            [5002, 'WONG MEI LING', '黃美玲', '2020/1/3', '1980/4/5', 'B234567(8)', '23456780', '91234568',
             'WONG TAI', '98765431', '男', '香港灣仔道 2 號', ''],
            [5003, 'LEE KA YAN', '李嘉欣', '2020/1/4', '1990/6/7', 'C345678(9)', '23456781', '91234569',
             'LEE SIU', '98765430', '女', '新界沙田 3 號', '']]


def sound():
    book = xlwt.Workbook(encoding='utf-8')
    sheet = book.add_sheet('Sheet1')
    for column, title in enumerate(HEADER):
        sheet.write(0, column, title)
    for row, patient in enumerate(PATIENTS, start=1):
        for column, value in enumerate(patient):
            if value != '':
                sheet.write(row, column, value)
    out = io.BytesIO()
    book.save(out)
    return bytearray(out.getvalue())


def lose_cell(data, row, column):
    # The cell records (LABELSST 0x00FD, NUMBER 0x0203, RK 0x027E) start
    # with their row and column.
    for kind in (0x00FD, 0x0203, 0x027E):
        at = 0
        while True:
            at = data.find(struct.pack('<H', kind), at)
            if at < 0:
                break
            if data[at + 4:at + 8] == struct.pack('<HH', row, column):
                data[at:at + 2] = struct.pack('<H', 0x0800)
                return data
            at += 1
    raise SystemExit('no cell record at row %d column %d' % (row, column))


# Sheet rows count from 0 here: row 2 is the second patient (sheet row 3).
open('damaged-lost-sex-cell.xls', 'wb').write(lose_cell(sound(), 2, 10))
open('damaged-lost-number-cell.xls', 'wb').write(lose_cell(sound(), 2, 0))
