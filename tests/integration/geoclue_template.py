'''A stand-in for GeoClue 2 on a private system bus, for the location tests.

The manager makes clients (CreateClient, GetClient, DeleteClient); a client
starts only with its DesktopId set, like GeoClue, and reports fixes with
LocationUpdated(old, new), each fix a Location object. A client that asked
for less than the exact level gets the fix at its level's accuracy (a
neighbourhood is 1 km), as GeoClue coarsens it. Tests drive it through the
mock interface on the manager: SetLocation(latitude, longitude, accuracy,
altitude, speed, heading) reaches every started client (an altitude of
-1.7976931348623157e308 is unknown, -1 speed or heading unknown),
SetDenied(true) makes Start fail as GeoClue's agent does, and ClientStates()
lists every client as (path, desktop id, active, accuracy level, distance
threshold).
'''

import time

import dbus

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.GeoClue2'
MAIN_OBJ = '/org/freedesktop/GeoClue2/Manager'
MAIN_IFACE = 'org.freedesktop.GeoClue2.Manager'
SYSTEM_BUS = True

CLIENT_IFACE = 'org.freedesktop.GeoClue2.Client'
LOCATION_IFACE = 'org.freedesktop.GeoClue2.Location'
CLIENT_PREFIX = '/org/freedesktop/GeoClue2/Client/'
LOCATION_PREFIX = '/org/freedesktop/GeoClue2/Location/'

# The coarsest accuracy, in metres, of each GClueAccuracyLevel below exact.
LEVEL_ACCURACY = {1: 300000.0, 4: 15000.0, 5: 1000.0, 6: 100.0}
LEVEL_EXACT = 8


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {
        'InUse': False,
        'AvailableAccuracyLevel': dbus.UInt32(parameters.get('level', LEVEL_EXACT)),
    })
    mock.AddMethods(MAIN_IFACE, [
        ('CreateClient', '', 'o', 'ret = self.new_client()'),
        ('GetClient', '', 'o', 'ret = self.new_client()'),
        ('DeleteClient', 'o', '', 'self.RemoveObject(args[0])'),
    ])
    mock.clients_made = 0
    mock.locations_made = 0
    mock.fix = None
    mock.denied = False
    mock.new_client = lambda: new_client(mock)


def new_client(manager):
    path = CLIENT_PREFIX + str(manager.clients_made)
    manager.clients_made += 1
    manager.AddObject(path, CLIENT_IFACE, {
        'DesktopId': '',
        'DistanceThreshold': dbus.UInt32(0),
        'TimeThreshold': dbus.UInt32(0),
        'RequestedAccuracyLevel': dbus.UInt32(0),
        'Active': False,
        'Location': dbus.ObjectPath('/'),
    }, [
        ('Start', '', '', 'self.start()'),
        ('Stop', '', '', 'self.props["%s"]["Active"] = False' % CLIENT_IFACE),
    ])
    client = mockobject.objects[path]
    client.start = lambda: start_client(manager, client)
    return dbus.ObjectPath(path)


def start_client(manager, client):
    if manager.denied:
        raise dbus.exceptions.DBusException('Geolocation disabled for this application',
                                            name='org.freedesktop.DBus.Error.AccessDenied')
    if not client.props[CLIENT_IFACE]['DesktopId']:
        raise dbus.exceptions.DBusException("'DesktopId' property must be set",
                                            name='org.freedesktop.DBus.Error.AccessDenied')
    client.props[CLIENT_IFACE]['Active'] = True
    if manager.fix is not None:
        send_fix(manager, client)


def send_fix(manager, client):
    latitude, longitude, accuracy, altitude, speed, heading = manager.fix
    level = int(client.props[CLIENT_IFACE]['RequestedAccuracyLevel'])
    if level < LEVEL_EXACT:
        accuracy = max(accuracy, LEVEL_ACCURACY.get(level, LEVEL_ACCURACY[1]))
    path = LOCATION_PREFIX + str(manager.locations_made)
    manager.locations_made += 1
    now = time.time()
    manager.AddObject(path, LOCATION_IFACE, {
        'Latitude': dbus.Double(latitude),
        'Longitude': dbus.Double(longitude),
        'Accuracy': dbus.Double(accuracy),
        'Altitude': dbus.Double(altitude),
        'Speed': dbus.Double(speed),
        'Heading': dbus.Double(heading),
        'Description': '',
        'Timestamp': dbus.Struct((dbus.UInt64(int(now)), dbus.UInt64(int((now % 1) * 1e6))), signature='tt'),
    }, [])
    old = client.props[CLIENT_IFACE]['Location']
    client.props[CLIENT_IFACE]['Location'] = dbus.ObjectPath(path)
    client.EmitSignal(CLIENT_IFACE, 'LocationUpdated', 'oo', [old, dbus.ObjectPath(path)])


@dbus.service.method(MOCK_IFACE, in_signature='dddddd', out_signature='')
def SetLocation(self, latitude, longitude, accuracy, altitude, speed, heading):
    self.fix = (latitude, longitude, accuracy, altitude, speed, heading)
    for path, client in list(mockobject.objects.items()):
        if path.startswith(CLIENT_PREFIX) and client.props[CLIENT_IFACE]['Active']:
            send_fix(self, client)


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def SetDenied(self, denied):
    self.denied = bool(denied)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(osbuu)')
def ClientStates(self):
    states = []
    for path in sorted(p for p in mockobject.objects if p.startswith(CLIENT_PREFIX)):
        props = mockobject.objects[path].props[CLIENT_IFACE]
        states.append((dbus.ObjectPath(path), props['DesktopId'], props['Active'],
                       props['RequestedAccuracyLevel'], props['DistanceThreshold']))
    return states
