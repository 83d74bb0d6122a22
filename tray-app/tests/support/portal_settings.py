'''A desktop settings portal that knows one setting, the colour scheme.

Parameters: "color-scheme", the number to start with (0 no preference, 1 dark, 2 light).
The test changes it with the mock's SetColorScheme, which announces the change as the
real portal does.
'''

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Settings'
SYSTEM_BUS = False

MOCK_IFACE = 'org.freedesktop.DBus.Mock'


def load(mock, parameters):
    mock.scheme = dbus.UInt32(parameters.get('color-scheme', 0))
    # Read answers with the value inside one variant more than the signal carries.
    mock.AddMethods(MAIN_IFACE, [
        ('Read', 'ss', 'v',
         'if args[0] != "org.freedesktop.appearance" or args[1] != "color-scheme":\n'
         '    raise dbus.exceptions.DBusException("no such setting", name="org.freedesktop.portal.Error.NotFound")\n'
         'ret = dbus.UInt32(self.scheme, variant_level=2)'),
    ])
    mock.AddMethods(MOCK_IFACE, [
        ('SetColorScheme', 'u', '',
         'self.scheme = dbus.UInt32(args[0])\n'
         'self.EmitSignal("org.freedesktop.portal.Settings", "SettingChanged", "ssv",'
         ' ["org.freedesktop.appearance", "color-scheme", dbus.UInt32(args[0], variant_level=1)])'),
    ])
