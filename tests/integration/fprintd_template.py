'''A stand-in for fprintd on a private system bus, for the biometrics tests.

The manager answers GetDevices and GetDefaultDevice; devices answer the
calls a verification makes. Tests drive it through the mock interface:
AddDevice(name) -> path, SetEnrolledFingers(path, fingers) and
SetVerifyResults(path, results): each VerifyStart takes the next result and
reports it with VerifyStatus(result, done=true); with none left the reader
waits for a finger that never comes.
'''

import dbus

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'net.reactivated.Fprint'
MAIN_OBJ = '/net/reactivated/Fprint/Manager'
MAIN_IFACE = 'net.reactivated.Fprint.Manager'
SYSTEM_BUS = True

DEVICE_IFACE = 'net.reactivated.Fprint.Device'
DEVICE_PREFIX = '/net/reactivated/Fprint/Device/'


def load(mock, _parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('GetDevices', '', 'ao',
         'ret = sorted(dbus.ObjectPath(p) for p in objects if p.startswith("%s"))' % DEVICE_PREFIX),
        ('GetDefaultDevice', '', 'o',
         'devices = sorted(p for p in objects if p.startswith("%s"))\n'
         'if not devices:\n'
         '    raise dbus.exceptions.DBusException("No devices available", '
         'name="net.reactivated.Fprint.Error.NoSuchDevice")\n'
         'ret = dbus.ObjectPath(devices[0])' % DEVICE_PREFIX),
    ])


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='o')
def AddDevice(self, name):
    path = DEVICE_PREFIX + str(len([p for p in mockobject.objects if p.startswith(DEVICE_PREFIX)]))
    self.AddObject(path, DEVICE_IFACE,
                   {'name': dbus.String(name), 'num-enroll-stages': dbus.Int32(5),
                    'scan-type': dbus.String('press'), 'finger-present': False, 'finger-needed': False},
                   [
                       ('ListEnrolledFingers', 's', 'as',
                        'if not self.fingers:\n'
                        '    raise dbus.exceptions.DBusException("No prints", '
                        'name="net.reactivated.Fprint.Error.NoEnrolledPrints")\n'
                        'ret = self.fingers'),
                       ('Claim', 's', '', ''),
                       ('Release', '', '', ''),
                       ('VerifyStart', 's', '',
                        'if self.results:\n'
                        '    self.EmitSignal("%s", "VerifyStatus", "sb", [self.results.pop(0), True])' % DEVICE_IFACE),
                       ('VerifyStop', '', '', ''),
                   ])
    device = mockobject.objects[path]
    device.fingers = []
    device.results = []
    return path


@dbus.service.method(MOCK_IFACE, in_signature='oas', out_signature='')
def SetEnrolledFingers(self, path, fingers):
    mockobject.objects[path].fingers = [str(f) for f in fingers]


@dbus.service.method(MOCK_IFACE, in_signature='oas', out_signature='')
def SetVerifyResults(self, path, results):
    mockobject.objects[path].results = [str(r) for r in results]
