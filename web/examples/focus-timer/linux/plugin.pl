#!/usr/bin/perl
# Focus Timer: an example plug-in for Vantorel Studio.
# It connects to Studio's socket, says HELLO, then runs focus and break rounds and publishes them
# as live values every second (focus.state, focus.left, focus.clock, focus.round, focus.bar).
# Bind them in a scene, for example: {bell} {{focus.state}} {{focus.clock}}
# Only the Perl core that every Debian and Ubuntu system carries is used.
#
# Options: -FocusMinutes N (default 25), -BreakMinutes N (default 5).
use strict;
use warnings;
use IO::Socket::UNIX;
use POSIX qw(ceil floor);

my %opt = (FocusMinutes => 25, BreakMinutes => 5);

$| = 1;                     # every line reaches Studio's plug-in log at once
$SIG{PIPE} = 'IGNORE';      # a closed connection is a write error, not the end of the script

my $pipe_name = $ENV{VANTOREL_PIPE} || 'vantorel-studio';
my $folder = ($ENV{XDG_RUNTIME_DIR} && $ENV{XDG_RUNTIME_DIR} =~ m{^/})
    ? "$ENV{XDG_RUNTIME_DIR}/vantorel" : "/tmp/vantorel-$>";
my $socket_path = "$folder/$pipe_name";

use constant { MAGIC => 0x564C5451, TYPE_HELLO => 0x01, TYPE_EVENT => 0x20 };

# Compact JSON of hashes, arrays, numbers and texts: enough for what this plug-in sends.
sub to_json {
    my ($v) = @_;
    if (ref $v eq 'HASH') {
        return '{' . join(',', map { to_json_text($_) . ':' . to_json($v->{$_}) } sort keys %$v) . '}';
    }
    if (ref $v eq 'ARRAY') { return '[' . join(',', map { to_json($_) } @$v) . ']'; }
    return $v if $v =~ /^-?(?:0|[1-9]\d*)$/;
    return to_json_text($v);
}

sub to_json_text {
    my ($s) = @_;
    $s =~ s/(["\\])/\\$1/g;
    $s =~ s/([\x00-\x1f])/sprintf('\\u%04x', ord $1)/ge;
    return "\"$s\"";
}

# One text member of a compact JSON object, or undef.
sub json_text {
    my ($json, $key) = @_;
    return undef unless $json =~ /"\Q$key\E"\s*:\s*"((?:[^"\\]|\\.)*)"/;
    my $s = $1;
    $s =~ s/\\u([0-9a-fA-F]{4})/chr hex $1/ge;
    $s =~ s/\\(.)/$1/g;
    return $s;
}

sub send_qtlv {
    my ($sock, $type, $object) = @_;
    my $body = to_json($object);
    utf8::encode($body) if utf8::is_utf8($body);
    my $frame = pack('VCCvV', MAGIC, 1, $type, 0, length $body) . $body;
    while (length $frame) {
        my $n = syswrite($sock, $frame);
        die "write failed: $!\n" unless defined $n && $n > 0;
        substr($frame, 0, $n) = '';
    }
}

sub read_exactly {
    my ($sock, $count) = @_;
    my $buffer = '';
    while (length $buffer < $count) {
        my $n = sysread($sock, $buffer, $count - length $buffer, length $buffer);
        die "Studio closed the connection\n" unless $n;
    }
    return $buffer;
}

sub read_qtlv {
    my ($sock) = @_;
    my $header = read_exactly($sock, 12);
    my (undef, undef, undef, undef, $length) = unpack('VCCvV', $header);
    return $length ? read_exactly($sock, $length) : '';
}

# Minutes, a colon and two-digit seconds: 75 gives 1:15.
sub clock_text {
    my ($left) = @_;
    return sprintf('%d:%02d', int($left / 60), $left % 60);
}

# Progress of a round, 0 to 100.
sub bar_of {
    my ($left, $length) = @_;
    return $length > 0 ? round_even(100 - $left / $length * 100) : 100;
}

# Rounds to the nearest whole number, halves to the even one.
sub round_even {
    my ($x) = @_;
    my $f = floor($x);
    my $d = $x - $f;
    return $f + 1 if $d > 0.5 || ($d == 0.5 && $f % 2 != 0);
    return $f;
}

sub session {
    my $sock = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => $socket_path, Timeout => 5)
        or die "cannot connect to $socket_path: $!\n";
    send_qtlv($sock, TYPE_HELLO, {
        app => 'Focus Timer', appVersion => '1.0.0', protocolMin => 1, protocolMax => 1,
        pid => $$, capabilities => ['vantorel.values', 'vantorel.notify'], namespace => 'focus',
    });
    my $reply = read_qtlv($sock);
    my $status = json_text($reply, 'status') // '';
    die 'Studio refused the connection: ' . (json_text($reply, 'reason') // '') . "\n"
        unless $status eq 'ok';
    print 'connected to ', json_text($reply, 'host') // '', ' ',
        json_text($reply, 'hostVersion') // '', "\n";

    my ($round, $state) = (1, 'Focus');
    my $length = $opt{FocusMinutes} * 60;
    my $end = time + $length;
    while (1) {
        my $left = $end - time;
        $left = 0 if $left < 0;
        $left = ceil($left);
        if ($left == 0) {
            if ($state eq 'Focus') {
                $state = 'Break';
                $length = $opt{BreakMinutes} * 60;
                send_qtlv($sock, TYPE_EVENT, {
                    event => 'vantorel.notify', text => "{bell} Round $round done. Take $opt{BreakMinutes}.",
                    seconds => 8, bg => '#14532D', fg => '#ECFDF5',
                });
            } else {
                $state = 'Focus';
                $length = $opt{FocusMinutes} * 60;
                $round++;
                send_qtlv($sock, TYPE_EVENT, {
                    event => 'vantorel.notify', text => "{play} Round $round. Focus.",
                    seconds => 6, bg => '#1E1B4B', fg => '#EEF2FF',
                });
            }
            $end = time + $length;
            $left = $length;
        }
        my $clock = clock_text($left);
        my $bar = bar_of($left, $length);
        send_qtlv($sock, TYPE_EVENT, {
            event  => 'vantorel.values',
            values => { state => $state, left => $left, clock => $clock, round => $round, bar => $bar },
        });
        select(undef, undef, undef, 1);
    }
}

# Loaded by another script (a test) only the functions above are wanted.
return 1 if caller;

while (@ARGV) {
    my $name = shift @ARGV;
    $name =~ s/^-+//;
    die "unknown option -$name\n" unless exists $opt{$name};
    my $value = shift @ARGV;
    die "-$name needs a whole number\n" unless defined $value && $value =~ /^\d+$/;
    $opt{$name} = $value;
}

while (1) {
    eval { session(); 1 } or do {
        my $error = $@ || 'unknown error';
        $error =~ s/\s+\z//;
        $error =~ s/ at \S+ line \d+\.?\z//;
        print "focus timer: $error - retrying in 5 s\n";
    };
    sleep 5;
}
