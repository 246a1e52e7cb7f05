#!/usr/bin/python3
# A small Qt 5 window for the desktop tests (PyQt5): "Orvela Qt5 Test" with a text field "Name", a
# password field "Password" (a QLineEdit in Password mode) and a button "Save", the name field
# focused at the start.
#
# After every change, and once when the window is first shown, it writes its state as one JSON line
# on standard output:
#   {"ready":true,"shown":BOOL,"minimized":BOOL,"focus":"...","name":"...","password_length":N,
#    "saves":N,"pings":N,"places":{"Name":[X,Y],"Password":[X,Y],"Save":[X,Y]}}
# "focus" is the accessible name of the focused widget; "places" are the widgets' centres in screen
# pixels. The password itself is never written. The program ends when its standard input ends.
#
# Lines on standard input are commands: "ping" counts in "pings" (the program answers), "focus NAME"
# gives the focus to that widget, "hide" takes the window off the screen (as closing it does first;
# the program goes on), "minimize" iconifies it.
import json
import os
import sys

from PyQt5.QtCore import QPoint, QSocketNotifier, QTimer
from PyQt5.QtWidgets import QApplication, QLineEdit, QPushButton, QVBoxLayout, QWidget


class Window(QWidget):
    def __init__(self):
        super().__init__()
        self.setWindowTitle("Orvela Qt5 Test")
        # Qt names an iconified window by its icon text: the same name then.
        self.setWindowIconText("Orvela Qt5 Test")
        self.resize(420, 220)
        self.saves = 0
        self.pings = 0
        self.last = ""
        self.shown = False
        self.name = QLineEdit()
        self.name.setAccessibleName("Name")
        self.password = QLineEdit()
        self.password.setAccessibleName("Password")
        self.password.setEchoMode(QLineEdit.Password)
        self.save = QPushButton("Save")
        self.save.setAccessibleName("Save")
        layout = QVBoxLayout(self)
        for w in (self.name, self.password, self.save):
            layout.addWidget(w)
        self.widgets = {"Name": self.name, "Password": self.password, "Save": self.save}
        self.name.textChanged.connect(self.report)
        self.password.textChanged.connect(self.report)
        self.save.clicked.connect(self.saved)
        QApplication.instance().focusChanged.connect(self.report)
        self.input = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read, self)
        self.input.activated.connect(self.command)
        self.buffer = b""

    def saved(self):
        self.saves += 1
        self.report()

    def showEvent(self, event):
        super().showEvent(event)
        # Reported once the window is on the screen, its widgets in place.
        QTimer.singleShot(200, self.first_report)

    def first_report(self):
        self.shown = True
        self.name.setFocus()
        self.report()

    def report(self, *args):
        if not self.shown:
            return
        focus = QApplication.focusWidget()
        places = {}
        for n, w in self.widgets.items():
            c = w.mapToGlobal(QPoint(w.width() // 2, w.height() // 2))
            places[n] = [c.x(), c.y()]
        state = {
            "ready": True,
            "shown": self.isVisible(),
            "minimized": self.isMinimized(),
            "focus": focus.accessibleName() if focus is not None else "",
            "name": self.name.text(),
            "password_length": len(self.password.text()),
            "saves": self.saves,
            "pings": self.pings,
            "places": places,
        }
        line = json.dumps(state, separators=(",", ":"))
        if line != self.last:
            self.last = line
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def command(self, *args):
        chunk = os.read(sys.stdin.fileno(), 4096)
        if not chunk:
            QApplication.quit()
            return
        self.buffer += chunk
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            words = line.decode("utf-8", "replace").split(" ", 1)
            if words[0] == "focus" and len(words) == 2 and words[1] in self.widgets:
                self.activateWindow()
                self.widgets[words[1]].setFocus()
            elif words[0] == "ping":
                self.pings += 1
                self.report()
            elif words[0] == "hide":
                self.hide()
                QTimer.singleShot(200, self.report)
            elif words[0] == "minimize":
                self.showMinimized()
                QTimer.singleShot(200, self.report)


def main():
    app = QApplication(sys.argv)
    window = Window()
    window.show()
    return app.exec_()


if __name__ == "__main__":
    sys.exit(main())
