'''A desktop portal that knows Inhibit: each inhibition is a request object of its own
until the caller closes it, as the real portal's are.

The test reads the inhibitions still open with the mock's Inhibitions, each as its flags
and its reason.
'''

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'
SYSTEM_BUS = False

MOCK_IFACE = 'org.freedesktop.DBus.Mock'
REQUEST_IFACE = 'org.freedesktop.portal.Request'


def load(mock, parameters):
    mock.made = 0
    mock.inhibitions = {}
    mock.close_request = lambda path: mock.inhibitions.pop(path, None)
    mock.AddMethods(MAIN_IFACE, [
        ('Inhibit', 'sua{sv}', 'o',
         'self.made += 1\n'
         'path = "/org/freedesktop/portal/desktop/request/1_1/t%d" % self.made\n'
         'self.AddObject(path, "' + REQUEST_IFACE + '", {}, [("Close", "", "",'
         ' "objects[\'' + MAIN_OBJ + '\'].close_request(self.path)")])\n'
         'self.inhibitions[path] = "%d %s" % (args[1], args[2].get("reason", ""))\n'
         'ret = dbus.ObjectPath(path)'),
    ])
    mock.AddMethods(MOCK_IFACE, [
        ('Inhibitions', '', 'as', 'ret = sorted(self.inhibitions.values())'),
    ])
