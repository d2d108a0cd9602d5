function test_results()
  % Every result field with its shape and contents, for sensitivity orders 0 and 1, against
  % the stored reference solution; the gradient by both methods against the likelihood
  % computed here from that solution.
  ref = quorvan_reference();
  t = ref.times; nt = numel(t);
  o = KirvoOptions(); o.rtol = 1e-10; o.atol = 1e-12;
  all_fields = {'status', 'llh', 'sllh', 's2llh', 'chi2', 't', 'x', 'sx', 'y', 'sy', 'sigmay', ...
                'ssigmay', 'z', 'sz', 'sigmaz', 'ssigmaz', 'rz', 'srz', 's2rz', 'x0', 'sx0', 'diagnosis'};
  diag_fields = {'xdot', 'J', 'numsteps', 'numrhsevals', 'numerrtestfails', ...
                 'numnonlinsolvconvfails', 'order', 'numstepsB', 'numrhsevalsB', ...
                 'numerrtestfailsB', 'numnonlinsolvconvfailsB', 'newton_status', ...
                 'newton_numsteps', 'newton_numlinsteps', 'newton_time'};

  % measurements: the reference observable, shifted, one of them missing
  m = ref.y{2} + 0.05 * ((1:nt)' - 4);
  m(3) = NaN;
  d = KirvoData(); d.Y = m; d.Sigma_Y = ones(nt, 1); d.Z = zeros(10, 0); d.Sigma_Z = zeros(10, 0);
  ok = ~isnan(m);
  llh_expected = -sum(0.5 * log(2 * pi) + 0.5 * (m(ok) - ref.y{2}(ok)).^2);
  chi2_expected = sum((m(ok) - ref.y{2}(ok)).^2);
  sllh_expected = sum((m(ok) - ref.y{2}(ok)) .* ref.sy{2}(ok, :), 1)';

  % {name, sensi, sensi_meth, shapes of the non-empty fields}
  settings = {
    'order 0', 0, 1, {'status', [1 1]; 'llh', [1 1]; 'chi2', [1 1]; 't', [nt 1]; 'x', [nt 8]; ...
                      'y', [nt 1]; 'sigmay', [nt 1]; 'x0', [8 1]; 'diagnosis', [1 1]}
    'forward', 1, 1, {'status', [1 1]; 'llh', [1 1]; 'sllh', [3 1]; 'chi2', [1 1]; 't', [nt 1]; ...
                      'x', [nt 8]; 'sx', [nt 8 3]; 'y', [nt 1]; 'sy', [nt 1 3]; 'sigmay', [nt 1]; ...
                      'ssigmay', [nt 1 3]; 'x0', [8 1]; 'sx0', [8 3]; 'diagnosis', [1 1]}
    'adjoint', 1, 2, {'status', [1 1]; 'llh', [1 1]; 'sllh', [3 1]; 'chi2', [1 1]; 't', [nt 1]; ...
                      'x', [nt 8]; 'y', [nt 1]; 'sigmay', [nt 1]; 'ssigmay', [nt 1 3]; ...
                      'x0', [8 1]; 'sx0', [8 3]; 'diagnosis', [1 1]}
  };
  for r = 1:rows(settings)
    [name, sensi, meth, shapes] = settings{r, :};
    o.sensi = sensi; o.sensi_meth = meth;
    s = Quorvan(t, ref.parameters(2, :), [1 1 1 1], o, [], [], [], d);
    check_true(isequal(fieldnames(s)', all_fields), '%s: field names and order', name);
    check_true(isequal(fieldnames(s.diagnosis)', diag_fields), '%s: diagnosis field names', name);
    for f = all_fields
      k = find(strcmp(shapes(:, 1), f{1}));
      if isempty(k)
        check_true(isempty(s.(f{1})), '%s: field %s stays empty', name, f{1});
      else
        check_true(isequal(size(s.(f{1})), shapes{k, 2}), '%s: field %s has size %s, not %s', ...
                   name, f{1}, mat2str(size(s.(f{1}))), mat2str(shapes{k, 2}));
      end
    end
    check_true(s.status == 0, '%s: status', name);
    check_close(s.t, t, 0, '%s: t', name);
    check_close(s.x, ref.x{2}, 1e-6, '%s: x', name);
    check_close(s.y, ref.y{2}, 1e-6, '%s: y', name);
    check_close(s.sigmay, ones(nt, 1), 0, '%s: sigmay', name);
    check_close(s.x0, ref.x{2}(1, :)', 0, '%s: x0', name);
    check_close(s.llh, llh_expected, 1e-6, '%s: llh with a missing measurement', name);
    check_close(s.chi2, chi2_expected, 1e-6, '%s: chi2', name);
    dg = s.diagnosis;
    for f = {'numsteps', 'numrhsevals', 'numerrtestfails', 'numnonlinsolvconvfails', 'order'}
      check_true(isequal(size(dg.(f{1})), [nt 1]), '%s: diagnosis.%s is nt x 1', name, f{1});
    end
    check_true(dg.numsteps(1) == 0 && dg.numsteps(end) > 0, '%s: no steps at the start time, some at the end', name);
    check_true(isequal(size(dg.xdot), [8 1]) && isequal(size(dg.J), [8 8]), '%s: xdot, J', name);
    check_true(isequal(size(dg.newton_numsteps), [2 1]) && isequal(size(dg.newton_numlinsteps), [0 2]), ...
               '%s: Newton counters', name);
    check_true(isscalar(dg.newton_status) && isscalar(dg.newton_time), '%s: Newton scalars', name);
    % J(4, 8) couples the last transit state into the first; nothing couples back
    check_true(dg.J(4, 8) ~= 0 && dg.J(8, 4) == 0, '%s: J is written with rows as rows', name);
    % J is the derivative of xdot: compare with the right-hand side's own structure
    check_close(dg.J(5, 4), 4 / ref.parameters(2, 2), 1e-12, '%s: J(5,4) = 4/p1', name);
    has_b = meth == 2 && sensi > 0;
    for f = {'numstepsB', 'numrhsevalsB', 'numerrtestfailsB', 'numnonlinsolvconvfailsB'}
      check_true(isequal(isempty(dg.(f{1})), ~has_b), '%s: diagnosis.%s present only for adjoints', name, f{1});
    end
    if sensi > 0
      check_close(s.sllh, sllh_expected, 1e-5, '%s: sllh', name);
      if meth == 1
        check_close(s.sx0, squeeze(ref.sx{2}(1, :, :)), 0, '%s: sx0', name);
      else
        % adjoint runs without pre-equilibration leave the initial sensitivities unset
        check_true(all(isnan(s.sx0(:))), '%s: sx0 is NaN', name);
      end
      check_close(s.ssigmay, zeros(nt, 1, 3), 0, '%s: ssigmay', name);
    end
    if sensi > 0 && meth == 1
      check_close(s.sx, ref.sx{2}, 1e-5, '%s: sx', name);
      check_close(s.sy, reshape(ref.sy{2}, nt, 1, 3), 1e-5, '%s: sy', name);
    end
  end

  % Given initial values and sensitivities are used.
  o = KirvoOptions(); o.sensi = 1;
  x0 = [0.1; 0.2; 0.3; 1; 1.1; 1.2; 1.3; 1.4];
  sx0 = reshape(1:16, 8, 2) / 10;
  s = Quorvan(t, [1 1 1], [1 1 1 1], o, [2 0], [], struct('x0', x0, 'sx0', sx0), []);
  check_close(s.x(1, :), x0', 0, 'x0 is the first row of x');
  check_close(squeeze(s.sx(1, :, :)), sx0, 0, 'sx0 is the first slice of sx');
  check_close(s.sx0, sx0, 0, 'sx0 is returned');

  % The parameter list selects and orders the sensitivities.
  s = Quorvan(t, [1 1 1], [1 1 1 1], o, [2 0], [], [], []);
  check_close(s.y, ref.y{1}, 1e-5, 'y with plist [2 0]');
  check_close(squeeze(s.sy(:, 1, :)), ref.sy{1}(:, [3 1]), 1e-5, 'plist [2 0] orders sy');
  s = Quorvan(t, [1 1 1], [1 1 1 1], o, [1.7 -0.5], [], [], []);
  check_close(squeeze(s.sy(:, 1, :)), ref.sy{1}(:, [2 1]), 1e-5, 'plist entries are truncated');

  % Y full of NaN means no measurements.
  d.Y = NaN(nt, 1);
  o.sensi = 0;
  s = Quorvan(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
  check_true(s.status == 0 && s.llh == 0 && s.chi2 == 0, 'no measurements: llh %g, chi2 %g', s.llh, s.chi2);
end
