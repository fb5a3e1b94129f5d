# Focus Timer: an example plug-in for Vantorel Studio.
# It connects to Studio's pipe, says HELLO, then runs focus and break rounds and publishes them
# as live values every second (focus.state, focus.left, focus.clock, focus.round, focus.bar).
# Bind them in a scene, for example: {bell} {{focus.state}} {{focus.clock}}
param(
    [int]$FocusMinutes = 25,
    [int]$BreakMinutes = 5
)

$ErrorActionPreference = 'Stop'

$PipeName = if ($env:VANTOREL_PIPE) { $env:VANTOREL_PIPE } else { 'vantorel-studio' }
$Magic = [uint32]0x564C5451   # "QTLV" read as a little-endian number
$TypeHello = 0x01
$TypeEvent = 0x20

function Send-Qtlv($pipe, [int]$type, $object) {
    $json = ConvertTo-Json -InputObject $object -Compress -Depth 6
    $body = [System.Text.Encoding]::UTF8.GetBytes($json)
    $header = New-Object byte[] 12
    [BitConverter]::GetBytes($Magic).CopyTo($header, 0)
    $header[4] = 1
    $header[5] = [byte]$type
    [BitConverter]::GetBytes([uint32]$body.Length).CopyTo($header, 8)
    $pipe.Write($header, 0, 12)
    $pipe.Write($body, 0, $body.Length)
    $pipe.Flush()
}

function Read-Exactly($pipe, [int]$count) {
    $buffer = New-Object byte[] $count
    $got = 0
    while ($got -lt $count) {
        $n = $pipe.Read($buffer, $got, $count - $got)
        if ($n -le 0) { throw 'Studio closed the connection' }
        $got += $n
    }
    return ,$buffer
}

function Read-Qtlv($pipe) {
    $header = Read-Exactly $pipe 12
    $length = [BitConverter]::ToUInt32($header, 8)
    if ($length -eq 0) { $body = New-Object byte[] 0 } else { $body = Read-Exactly $pipe ([int]$length) }
    $text = [System.Text.Encoding]::UTF8.GetString($body)
    if ($text.Length -eq 0) { return $null }
    return ConvertFrom-Json $text
}

function Send-Values($pipe, $state, [int]$left, [int]$length, [int]$round) {
    $clock = '{0}:{1:D2}' -f [math]::Floor($left / 60), ($left % 60)
    # [math]::Round rounds halves to the even number.
    $bar = [int][math]::Round(100 - ($left / $length) * 100)
    Send-Qtlv $pipe $TypeEvent @{
        event  = 'vantorel.values'
        values = @{ state = $state; left = $left; clock = $clock; round = $round; bar = $bar }
    }
}

while ($true) {
    $pipe = $null
    try {
        $pipe = New-Object System.IO.Pipes.NamedPipeClientStream('.', $PipeName, [System.IO.Pipes.PipeDirection]::InOut)
        $pipe.Connect(5000)

        Send-Qtlv $pipe $TypeHello @{
            app          = 'Focus Timer'
            appVersion   = '1.0.0'
            protocolMin  = 1
            protocolMax  = 1
            pid          = $PID
            capabilities = @('vantorel.values', 'vantorel.notify')
            namespace    = 'focus'
        }
        $reply = Read-Qtlv $pipe
        if ($reply.status -ne 'ok') { throw "Studio refused the connection: $($reply.reason)" }
        Write-Output "connected to $($reply.host) $($reply.hostVersion)"

        $round = 1
        $state = 'Focus'
        $length = $FocusMinutes * 60
        $end = (Get-Date).AddSeconds($length)
        while ($true) {
            $left = [int][math]::Max(0, [math]::Ceiling(($end - (Get-Date)).TotalSeconds))
            if ($left -eq 0) {
                if ($state -eq 'Focus') {
                    $state = 'Break'
                    $length = $BreakMinutes * 60
                    Send-Qtlv $pipe $TypeEvent @{
                        event = 'vantorel.notify'; text = "{bell} Round $round done. Take $BreakMinutes."
                        seconds = 8; bg = '#14532D'; fg = '#ECFDF5'
                    }
                } else {
                    $state = 'Focus'
                    $length = $FocusMinutes * 60
                    $round++
                    Send-Qtlv $pipe $TypeEvent @{
                        event = 'vantorel.notify'; text = "{play} Round $round. Focus."
                        seconds = 6; bg = '#1E1B4B'; fg = '#EEF2FF'
                    }
                }
                $end = (Get-Date).AddSeconds($length)
                $left = $length
            }
            Send-Values $pipe $state $left $length $round
            Start-Sleep -Seconds 1
        }
    } catch {
        Write-Output "focus timer: $($_.Exception.Message) - retrying in 5 s"
        if ($pipe) { $pipe.Dispose() }
        Start-Sleep -Seconds 5
    }
}
