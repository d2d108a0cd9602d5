function test_adjoint_memory()
  % Adjoint runs with a huge step limit: the checkpoint store the integrator keeps does not grow
  % with the limit, so every plug-in returns right gradients in bounded memory. Nor does a huge
  % event limit allocate for events that never occur.
  t = [0; 1];
  d = KirvoData(); d.Y = [0; -0.1]; d.Sigma_Y = [0.1; 0.1]; d.Z = zeros(10, 0); d.Sigma_Z = zeros(10, 0);
  o = KirvoOptions(); o.sensi = 1; o.maxsteps = 1e7;
  cases = {@Quorvan, 1; @Quorvan_logp, 1; @Quorvan_o2, 2; @Quorvan_logp_o2, 2};
  for c = 1:rows(cases)
    f = cases{c, 1}; name = sprintf('%s, sensi %d', func2str(f), cases{c, 2});
    o.sensi = cases{c, 2};
    o.sensi_meth = 1;
    fwd = f(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
    o.sensi_meth = 2;
    before = reset_peak_kib();
    adj = f(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
    grown = peak_kib() - before;
    printf('%s: adjoint run with maxsteps 1e7 raised the peak by %d KiB\n', name, grown);
    check_true(adj.status == 0 && fwd.status == 0, '%s: both runs succeed', name);
    check_true(grown < 64 * 1024, '%s: peak memory grew by %d KiB', name, grown);
    check_close(adj.sllh, fwd.sllh, 1e-6 * max(1, max(abs(fwd.sllh(:)))), ...
                '%s: adjoint gradient equals the forward one', name);
    if cases{c, 2} == 2
      check_close(adj.s2llh, fwd.s2llh, 1e-5 * max(1, max(abs(fwd.s2llh(:)))), ...
                  '%s: adjoint second derivatives equal the forward ones', name);
    end
  end
  % an event limit far beyond the events that occur costs nothing up front either
  o = KirvoOptions(); o.sensi = 1; o.nmaxevent = 1e9;
  d.Z = zeros(1e9, 0); d.Sigma_Z = zeros(1e9, 0);
  fwd = Quorvan(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
  o.sensi_meth = 2;
  before = reset_peak_kib();
  adj = Quorvan(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
  grown = peak_kib() - before;
  check_true(adj.status == 0 && fwd.status == 0, 'nmaxevent 1e9: both runs succeed');
  check_true(grown < 64 * 1024, 'nmaxevent 1e9: peak memory grew by %d KiB', grown);
  check_close(adj.sllh, fwd.sllh, 1e-6 * max(1, max(abs(fwd.sllh(:)))), ...
              'nmaxevent 1e9: adjoint gradient equals the forward one');
end

function kib = reset_peak_kib()
  % the peak restarts from the current resident size
  fid = fopen('/proc/self/clear_refs', 'w');
  if fid >= 0
    fprintf(fid, '5');
    fclose(fid);
  end
  kib = status_kib('VmRSS');
end

function kib = peak_kib()
  kib = status_kib('VmHWM');
end

function kib = status_kib(key)
  tok = regexp(fileread('/proc/self/status'), [key ':\s*(\d+)'], 'tokens', 'once');
  kib = str2double(tok{1});
end
