'''systemd's service manager as the helper's registration uses it: dbusmock's systemd
template with the unit-file methods that it lacks (GetUnitFileState, EnableUnitFiles,
DisableUnitFiles, Reload) and polkit's rule for the calls that change something.

Parameters:
  "unit-files": {name: state}, the unit files that exist and their states ("disabled",
      "enabled", "masked", ...); a unit file named by a path when enabled becomes known
      by its file name, as systemd links it.
  "authorization": "granted" (everything is allowed), "ask" (a change fails with
      InteractiveAuthorizationRequired unless its caller allows interaction, which stands
      for the user approving), or "denied" (every change fails with AccessDenied).
  "active": the names of the units that run (ActiveState "active") from the start; the
      others are inactive until started.

A unit's ActiveState follows StartUnit and StopUnit (and the mock's SetActiveState), and
GetUnit knows only the units that exist. RefuseOnce(method) makes the next call of that method fail with AccessDenied,
as when the user dismisses polkit's question.

The mock's Changes() lists every call that changes something, in order, as its method,
its unit names and whether its caller allowed interaction, refused calls included.
'''

import os

import dbus
from dbusmock import MOCK_IFACE, mockobject
from dbusmock.templates import systemd as base

BUS_NAME = base.BUS_NAME
MAIN_OBJ = base.MAIN_OBJ
MAIN_IFACE = base.MAIN_IFACE
SYSTEM_BUS = True

AddMockUnit = base.AddMockUnit


def load(mock, parameters):
    base.load(mock, parameters)
    mock.unit_files = {}
    mock.authorization = str(parameters.get('authorization', 'granted'))
    mock.changes = []
    mock.refusals = []
    for name, state in parameters.get('unit-files', {}).items():
        add_unit_file(mock, str(name), str(state))
    for name in parameters.get('active', []):
        SetActiveState(mock, str(name), 'active')


def add_unit_file(mock, name, state):
    if name not in mock.units:
        mock.AddMockUnit(name)
    mock.unit_files[name] = state


def change(mock, method, names, message):
    asked = bool(message.get_allow_interactive_authorization())
    mock.changes.append((method, [str(n) for n in names], asked))
    if method in mock.refusals:
        mock.refusals.remove(method)
        raise dbus.exceptions.DBusException('dismissed', name='org.freedesktop.DBus.Error.AccessDenied')
    if mock.authorization == 'denied' or (mock.authorization == 'ask' and not asked):
        error = ('org.freedesktop.DBus.Error.AccessDenied' if mock.authorization == 'denied'
                 else 'org.freedesktop.DBus.Error.InteractiveAuthorizationRequired')
        raise dbus.exceptions.DBusException('not authorized', name=error)


def unit_file(mock, name):
    if name not in mock.unit_files:
        raise dbus.exceptions.DBusException('No such file or directory',
                                            name='org.freedesktop.DBus.Error.FileNotFound')
    return mock.unit_files[name]


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='s')
def GetUnitFileState(self, name):
    return unit_file(self, str(name))


@dbus.service.method(MAIN_IFACE, in_signature='asbb', out_signature='ba(sss)', message_keyword='message')
def EnableUnitFiles(self, files, _runtime, _force, message=None):
    change(self, 'EnableUnitFiles', files, message)
    changes = []
    for file in files:
        name = os.path.basename(str(file))
        if str(file).startswith('/'):
            add_unit_file(self, name, self.unit_files.get(name, 'disabled'))
        if unit_file(self, name).startswith('masked'):
            raise dbus.exceptions.DBusException('Unit file is masked', name='org.freedesktop.systemd1.UnitMasked')
        self.unit_files[name] = 'enabled'
        changes.append(('symlink', '/etc/systemd/system/sockets.target.wants/' + name, str(file)))
    return (True, changes)


@dbus.service.method(MAIN_IFACE, in_signature='asb', out_signature='a(sss)', message_keyword='message')
def DisableUnitFiles(self, names, _runtime, message=None):
    change(self, 'DisableUnitFiles', names, message)
    for name in names:
        if self.unit_files.get(str(name), 'disabled').startswith('enabled'):
            self.unit_files[str(name)] = 'disabled'
    return []


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='', message_keyword='message')
def Reload(self, message=None):
    change(self, 'Reload', [], message)


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='o', message_keyword='message')
def StartUnit(self, name, mode, message=None):
    change(self, 'StartUnit', [name], message)
    if str(name) not in self.units:
        raise dbus.exceptions.DBusException('Unit not found', name='org.freedesktop.systemd1.NoSuchUnit')
    return base.StartUnit(self, name, mode)


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='o', message_keyword='message')
def StopUnit(self, name, mode, message=None):
    change(self, 'StopUnit', [name], message)
    if str(name) not in self.units:
        raise dbus.exceptions.DBusException('Unit not loaded', name='org.freedesktop.systemd1.NoSuchUnit')
    return base.StopUnit(self, name, mode)


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='o')
def GetUnit(self, name):
    if str(name) not in self.units:
        raise dbus.exceptions.DBusException('Unit not loaded', name='org.freedesktop.systemd1.NoSuchUnit')
    return self.units[str(name)]


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetActiveState(self, name, state):
    mockobject.objects[self.units[str(name)]].UpdateProperties(base.UNIT_IFACE, {'ActiveState': str(state)})


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def RefuseOnce(self, method):
    self.refusals.append(str(method))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sasb)')
def Changes(self):
    return self.changes


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetUnitFileState(self, name, state):
    add_unit_file(self, str(name), str(state))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetAuthorization(self, authorization):
    self.authorization = str(authorization)
